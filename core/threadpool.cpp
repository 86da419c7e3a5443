/*
 * Runs queued tasks on a set of worker threads that share one queue, guarded with the thread lists
 * by queueMutex. Each worker takes a task under the lock and runs it with the lock released. While
 * more than baseThreads exist, a worker idle for idleTime moves its handle from threads to
 * finished and ends, and another thread joins it. Once stopping is set, workers empty the queue
 * before they end.
 */
#include "core/threadpool.h"

#include <algorithm>

// A maximum below the base count is raised to it: 4 and 2 give a maximum of 4.
ThreadPool::ThreadPool(std::size_t threadCount, std::size_t maxThreads, std::chrono::milliseconds idleTime)
    : baseThreads(threadCount), maxThreads(std::max(threadCount, maxThreads)), idleTime(idleTime) {
    try {
        // Held until all workers are registered, so none of them reads a half-filled threads map.
        const std::lock_guard<std::mutex> lock(queueMutex);
        for (std::size_t i = 0; i < threadCount; ++i)
            startWorker();
    } catch (...) {
        // Destroying a joinable std::thread terminates the process: stop and
        // join the workers that did start before passing the failure on.
        {
            const std::lock_guard<std::mutex> lock(queueMutex);
            stopping = true;
        }
        taskAvailable.notify_all();
        // Iterating without the lock works because there are no more than baseThreads workers
        // here, so none removes its own entry.
        for (auto &entry : threads)
            entry.second.join();
        throw;
    }
}

ThreadPool::~ThreadPool() {
    {
        const std::lock_guard<std::mutex> lock(queueMutex);
        stopping = true;
    }
    taskAvailable.notify_all();
    // Workers may still start others while the queue drains: join until none is left.
    for (;;) {
        // The handle is moved out under the lock but joined after it is released, because the
        // worker needs queueMutex to finish.
        std::thread next;
        {
            const std::lock_guard<std::mutex> lock(queueMutex);
            if (!finished.empty()) {
                next = std::move(finished.back());
                finished.pop_back();
            } else if (!threads.empty()) {
                next = std::move(threads.begin()->second);
                threads.erase(threads.begin());
            } else {
                return;
            }
        }
        next.join();
    }
}

std::size_t ThreadPool::threadCount() const {
    const std::lock_guard<std::mutex> lock(queueMutex);
    return threads.size();
}

// The caller holds queueMutex. The thread id is the key by which a worker later finds its own
// handle.
void ThreadPool::startWorker() {
    std::thread worker([this]() { workerLoop(); });
    const std::thread::id id = worker.get_id();
    threads.emplace(id, std::move(worker));
}

void ThreadPool::joinFinished() {
    std::vector<std::thread> done;
    {
        const std::lock_guard<std::mutex> lock(queueMutex);
        // Swapping keeps the lock short, and the joins run without it so they do not hold up other
        // workers.
        done.swap(finished);
    }
    for (std::thread &t : done)
        t.join();
}

void ThreadPool::workerLoop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(queueMutex);
            ++idleWorkers;
            // No particular thread is extra; whichever waits while the count is above the base
            // gets the time limit.
            const bool extra = threads.size() > baseThreads;
            const auto ready = [this]() { return stopping || !taskQueue.empty(); };
            bool woken = true;
            if (extra)
                woken = taskAvailable.wait_for(lock, idleTime, ready);
            else
                taskAvailable.wait(lock, ready);
            --idleWorkers;
            // Checked again because others may have left meanwhile: with a base of 4 and 5
            // threads, two may time out together, but only the first ends.
            if (!woken && threads.size() > baseThreads) {
                // Idle too long: this extra worker ends. Its handle is joined
                // by the next enqueue or the destructor, never by itself.
                const auto self = threads.find(std::this_thread::get_id());
                if (self != threads.end()) {
                    finished.push_back(std::move(self->second));
                    threads.erase(self);
                }
                return;
            }
            // Timed out, but now needed as a base worker: it waits again, and there may be no task
            // to take.
            if (!woken)
                continue;
            if (stopping && taskQueue.empty())
                return;
            task = std::move(taskQueue.front());
            taskQueue.pop();
        }
        task();
    }
}
