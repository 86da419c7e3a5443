#pragma once

// Runs a call that is expected to block on a thread of its own, records that
// thread's id (for signals) and lets the test wait for it with a deadline, so
// that a fault shows as a failed check instead of a hung test.

#include <atomic>
#include <chrono>
#include <future>
#include <pthread.h>
#include <thread>

template <typename Result> class BlockingCall {
public:
    template <typename F> explicit BlockingCall(F f) {
        future = std::async(std::launch::async, [this, f]() mutable {
            thread.store(pthread_self());
            started.store(true);
            return f();
        });
        while (!started.load())
            std::this_thread::yield();
        // Give the call time to reach its blocking system call.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    bool isRunning() { return future.wait_for(std::chrono::seconds(0)) != std::future_status::ready; }
    bool finishesWithin(int ms) {
        return future.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
    }
    Result result() { return future.get(); }
    pthread_t threadId() const { return thread.load(); }

private:
    std::atomic<bool> started{false};
    std::atomic<pthread_t> thread{};
    std::future<Result> future;
};
