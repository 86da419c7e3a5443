#include "core/threadpool.h"

ThreadPool::ThreadPool(std::size_t threadCount) {
    threads.reserve(threadCount);
    try {
        for (std::size_t i = 0; i < threadCount; ++i)
            threads.emplace_back([this]() { workerLoop(); });
    } catch (...) {
        // Destroying a joinable std::thread terminates the process: stop and
        // join the workers that did start before passing the failure on.
        {
            const std::lock_guard<std::mutex> lock(queueMutex);
            stopping = true;
        }
        taskAvailable.notify_all();
        for (std::thread &t : threads)
            t.join();
        throw;
    }
}

ThreadPool::~ThreadPool() {
    {
        const std::lock_guard<std::mutex> lock(queueMutex);
        stopping = true;
    }
    taskAvailable.notify_all();
    for (std::thread &t : threads)
        t.join();
}

void ThreadPool::workerLoop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(queueMutex);
            taskAvailable.wait(lock, [this]() { return stopping || !taskQueue.empty(); });
            if (stopping && taskQueue.empty())
                return;
            task = std::move(taskQueue.front());
            taskQueue.pop();
        }
        task();
    }
}
