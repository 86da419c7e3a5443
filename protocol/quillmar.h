#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/device.h"
#include "file/filesend.h"
#include "file/fileserver.h"
#include "protocol/devicemanager.h"
#include "protocol/legacyfiletransfer.h"
#include "protocol/tcpprotocol.h"
#include "protocol/udpprotocol.h"
#include "protocol/webservice.h"

class QuillmarWindowSignals;
class TCPServer;
class ThreadPool;
class UDPServer;

// The service hub: owns every network endpoint of the process and the state
// the peer service shares between its threads. Built once on the GUI thread.
class Quillmar {
public:
    // Keeps the hub alive for a thread outside the pool (the window's send and
    // decision threads). While one is held the destructor waits; once the
    // destructor has begun, use() hands out an empty one.
    class Use {
    public:
        Use() = default;
        ~Use();
        Use(Use &&other) noexcept;
        Use &operator=(Use &&other) noexcept;
        Use(const Use &) = delete;
        Use &operator=(const Use &) = delete;

        explicit operator bool() const { return hub != nullptr; }
        Quillmar *operator->() const { return hub; }
        Quillmar *get() const { return hub; }

    private:
        friend class Quillmar;
        explicit Use(Quillmar *hub) : hub(hub) {}
        void release();
        Quillmar *hub = nullptr;
    };

    // makeWebService builds the web service at its step of construction; a hub
    // built without one (peer-only tests) serves no browser.
    explicit Quillmar(QuillmarWindowSignals *window, const WebServiceFactory &makeWebService = nullptr);
    ~Quillmar();
    Quillmar(const Quillmar &) = delete;
    Quillmar &operator=(const Quillmar &) = delete;

    // Offline notices, running cleared, sockets and open connections closed.
    void close();

    static Quillmar *getInstance();
    // The hub for a thread outside the pool; empty before the constructor and
    // from the first step of the destructor on.
    static Use use();

    // A copy of the online map, which DeviceManager owns and guards.
    std::map<std::string, Device> copyOnLineDevices() const;
    std::vector<Device> getMDevices() const;
    void updateMDevices();
    // The ports the servers were built on. A port changed in the settings is
    // listened on only from the next start, so until then every announcement
    // and send names these, never a port that nobody listens on.
    int tcpPortInUse() const { return tcpPortAtStart; }
    int udpPortInUse() const { return udpPortAtStart; }
    // One chat item to the open browser pages (nothing without a web service).
    void reportChatItem(const WebChatItem &item) const;

    // Set once at construction, before any thread runs.
    int tcpPortAtStart = 0;
    int udpPortAtStart = 0;
    // Guarded by the named lock "mDevicesMutex"; use getMDevices().
    std::vector<Device> mDevices;
    std::atomic<bool> running{true};
    std::unique_ptr<UDPServer> udpServer;
    std::unique_ptr<TCPServer> tcpServer;
    QuillmarWindowSignals *window;
    // The web service; null when the hub was built without one.
    std::unique_ptr<WebService> httpServer;
    std::unique_ptr<ThreadPool> threadPool;
    FileServer fileServer;
    FileSend fileSend;
    // Atomic so that a test harness may look at them; only the UDP loop writes.
    std::atomic<int> savedVolume{0};
    std::atomic<bool> muted{false};
    DeviceManager deviceManager;
    UdpProtocol udpProtocol;
    TcpProtocol tcpProtocol;
    LegacyFileTransfer legacyFileTransfer;
};
