#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "core/limits.h"

class OpeningReader;
class TCPClient;

// Holds accepted connections until their opening is complete, all of them in
// one readiness loop on one thread of its own, so that a silent or trickling
// peer costs a descriptor and a few bytes, not a worker. A complete opening is
// handed on with the bytes read so far; so is one that reached
// maxStagedBytes (the handler reads the rest before the same deadline).
//
// Limits: an opening must be complete within openingTimeout of its arrival;
// at most waitingTotal connections wait (the oldest goes for a new one), at
// most waitingPerAddress of one source address (the oldest of that address
// goes); at most workersPerAddress connections of one address are handed on
// at once, later ones wait here (counted as waiting) until one of those ends.
class ReadinessStage {
public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        int openingTimeoutMs = Limits::openingTimeoutMs;
        int waitingTotal = Limits::stageWaitingTotal;
        int waitingPerAddress = Limits::stageWaitingPerAddress;
        int workersPerAddress = Limits::workersPerAddress;
        int maxStagedBytes = Limits::maxStagedOpeningBytes;
    };

private:
    struct Core;

public:
    // Held by whoever serves a handed-on connection; destroying it frees the
    // address's place (and hands on the next connection of that address).
    class WorkerSlot {
    public:
        WorkerSlot() = default;
        ~WorkerSlot();
        WorkerSlot(WorkerSlot &&other) noexcept;
        WorkerSlot &operator=(WorkerSlot &&other) noexcept;
        WorkerSlot(const WorkerSlot &) = delete;
        WorkerSlot &operator=(const WorkerSlot &) = delete;

    private:
        friend class ReadinessStage;
        WorkerSlot(std::shared_ptr<Core> core, QString address);
        void release();
        std::shared_ptr<Core> core;
        QString address;
    };

    struct Opened {
        std::unique_ptr<TCPClient> client;
        // The opening's bytes, as they came.
        QByteArray bytes;
        // False when handed on at maxStagedBytes or at the peer's end.
        bool complete = true;
        Clock::time_point deadline;
        WorkerSlot slot;
    };

    // Serves a handed-on connection; moves what it keeps out of opened and
    // returns false when it cannot take it (the stage then closes it). Called on the stage's thread, the
    // adding thread or a thread whose slot was freed; never with the stage's lock held.
    using Dispatch = std::function<bool(Opened &opened)>;
    using ReaderFactory = std::function<std::unique_ptr<OpeningReader>()>;

    ReadinessStage(ReaderFactory readers, Dispatch dispatch);
    ReadinessStage(ReaderFactory readers, Dispatch dispatch, Settings settings);
    ~ReadinessStage();
    ReadinessStage(const ReadinessStage &) = delete;
    ReadinessStage &operator=(const ReadinessStage &) = delete;

    // Takes an accepted connection (from any thread); what has arrived already
    // is read at once. After stop() the connection is closed.
    void add(std::unique_ptr<TCPClient> client);
    // Closes every connection still waiting, ends the loop; nothing is handed
    // on afterwards. Returns once no hand-on is in progress.
    void stop();
    void setOpeningTimeout(int ms);
    int openingTimeout() const;
    // Connections waiting now (their opening, or a worker of their address).
    int waiting() const;

private:
    std::shared_ptr<Core> core;
    std::thread loopThread;
};
