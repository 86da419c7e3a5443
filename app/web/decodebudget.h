#pragma once

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// Memory that picture decodes may hold at once across the process, in bytes.
// A decode takes its estimated share before it starts and gives it back once
// its pictures are freed; one that cannot get its share by its deadline is
// refused, so a flood of large pictures waits (or is turned away) instead of
// decoding side by side. Whoever fits goes first: small reduced-size decodes
// pass beside a large one that waits.
class DecodeBudget {
public:
    using Clock = std::chrono::steady_clock;

    // Four whole decodes of a 5600x5600 picture (about 122 MiB each) at once.
    static constexpr qint64 processBytes = 512LL * 1024 * 1024;
    // How long a request waits for its share before it is refused.
    static constexpr std::chrono::milliseconds defaultWaitBound{30000};

    // A share of the budget; destroying it gives the share back.
    class Place {
    public:
        Place() = default;
        ~Place();
        Place(Place &&other) noexcept;
        Place &operator=(Place &&other) noexcept;
        Place(const Place &) = delete;
        Place &operator=(const Place &) = delete;

        bool isTaken() const { return budget != nullptr; }

    private:
        friend class DecodeBudget;
        Place(DecodeBudget *budget, qint64 bytes) : budget(budget), bytes(bytes) {}
        void release();

        DecodeBudget *budget = nullptr;
        qint64 bytes = 0;
    };

    explicit DecodeBudget(qint64 capacity);
    DecodeBudget(const DecodeBudget &) = delete;
    DecodeBudget &operator=(const DecodeBudget &) = delete;

    // The process's budget, processBytes large.
    static DecodeBudget &instance();

    // Waits until bytes fit beside the shares taken, or until deadline; an
    // untaken place then. A share larger than the whole budget is taken as
    // all of it, so such a decode runs alone.
    Place take(qint64 bytes, Clock::time_point deadline);

    std::chrono::milliseconds waitBound() const;
    void setWaitBound(std::chrono::milliseconds bound);

    qint64 capacity() const { return total; }
    qint64 inUse() const;
    // Callers of take() waiting now (for tests and benchmarks).
    int waiting() const;

private:
    void give(qint64 bytes);

    const qint64 total;
    std::atomic<qint64> waitMs{defaultWaitBound.count()};
    mutable std::mutex mutex;
    std::condition_variable freed;
    qint64 used = 0;
    int waiters = 0;
};
