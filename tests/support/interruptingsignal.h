#pragma once

// Interrupts a thread that is blocked in a system call, the way a signal from
// elsewhere in the process would: SIGUSR1 with a handler installed without
// SA_RESTART, so the call fails with EINTR and the code under test must retry.

#include <atomic>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <thread>

class InterruptingSignal {
public:
    InterruptingSignal() {
        struct sigaction action {};
        action.sa_handler = &InterruptingSignal::onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(SIGUSR1, &action, &previous);
        delivered().store(0);
    }
    ~InterruptingSignal() { sigaction(SIGUSR1, &previous, nullptr); }
    InterruptingSignal(const InterruptingSignal &) = delete;
    InterruptingSignal &operator=(const InterruptingSignal &) = delete;

    // Sends `times` signals to the thread, gapMs apart.
    void interrupt(pthread_t thread, int times, int gapMs = 20) {
        for (int i = 0; i < times; ++i) {
            pthread_kill(thread, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        }
    }

    static int deliveredCount() { return delivered().load(); }

private:
    static std::atomic<int> &delivered() {
        static std::atomic<int> count{0};
        return count;
    }
    static void onSignal(int) { delivered().fetch_add(1); }

    struct sigaction previous {};
};
