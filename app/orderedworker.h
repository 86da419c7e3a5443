#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// One thread that runs posted work in the order it was posted, so that the
// window's typed texts leave in the order they were typed without the GUI
// thread ever waiting on the network.
class OrderedWorker {
public:
    OrderedWorker() = default;
    ~OrderedWorker();

    OrderedWorker(const OrderedWorker &) = delete;
    OrderedWorker &operator=(const OrderedWorker &) = delete;

    // Queues work; ignored after stop(). The thread starts with the first work.
    void post(std::function<void()> work);
    // Drops the work not yet begun and waits for the running one.
    void stop();
    // Work posted and not yet finished.
    int pending() const;

private:
    void run();

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    int busy = 0;
    bool stopping = false;
    std::thread thread;
};
