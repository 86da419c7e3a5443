/*
 * Callers add work at the back of a mutex-guarded queue, and one thread takes it from the front
 * and runs it unlocked.
 */
#include "app/orderedworker.h"

#include <utility>

OrderedWorker::~OrderedWorker() {
    stop();
}

void OrderedWorker::post(std::function<void()> work) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (stopping)
        return;
    queue.push_back(std::move(work));
    if (!thread.joinable())
        thread = std::thread([this] { run(); });
    wake.notify_one();
}

void OrderedWorker::stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        queue.clear();
        wake.notify_one();
    }
    // Joined outside the lock: the thread must retake the mutex after its work, so holding it here
    // would deadlock.
    if (thread.joinable())
        thread.join();
}

int OrderedWorker::pending() const {
    const std::lock_guard<std::mutex> lock(mutex);
    // Running work has left the queue: two waiting and one running give 3.
    return static_cast<int>(queue.size()) + busy;
}

void OrderedWorker::run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stopping || !queue.empty(); });
        if (stopping)
            return;
        std::function<void()> work = std::move(queue.front());
        queue.pop_front();
        ++busy;
        lock.unlock();
        work();
        lock.lock();
        --busy;
    }
}
