#ifndef QUILLMAR_CORE_THREADPOOL_H
#define QUILLMAR_CORE_THREADPOOL_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// Holds one callable (moved in) and calls it. Move-only callables are fine:
// the accept loop queues lambdas that own their connection.
template <class F> class TaskWrapper {
public:
    explicit TaskWrapper(F &&f) : f(std::move(f)) {}
    TaskWrapper(const TaskWrapper &) = delete;
    TaskWrapper &operator=(const TaskWrapper &) = delete;

    decltype(auto) operator()() { return f(); }

private:
    F f;
};

// Workers taking tasks from one first-in-first-out queue. threadCount workers
// start at once and stay; when a task is queued and no worker is free, one
// more starts, up to maxThreads, and such an extra worker ends again after
// idleTime without work. By default the pool does not grow.
class ThreadPool {
public:
    explicit ThreadPool(std::size_t threadCount, std::size_t maxThreads = 0,
                        std::chrono::milliseconds idleTime = std::chrono::milliseconds(10000));
    ~ThreadPool();

    // Workers alive now (for tests and benchmarks).
    std::size_t threadCount() const;

    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;

    // Queues f(args...). An exception escaping the task is stored in the
    // future and ends only that task. Throws std::runtime_error once the
    // pool has begun stopping.
    template <class F, class... Args>
    auto enqueue(F &&f, Args &&...args) -> std::future<std::invoke_result_t<F, Args...>>;

private:
    void workerLoop();
    // Called with queueMutex held.
    void startWorker();
    void joinFinished();

    std::map<std::thread::id, std::thread> threads;
    // Extra workers that ended on their own, joined by the next enqueue.
    std::vector<std::thread> finished;
    std::queue<std::function<void()>> taskQueue;
    mutable std::mutex queueMutex;
    std::condition_variable taskAvailable;
    bool stopping = false;
    std::size_t baseThreads;
    std::size_t maxThreads;
    std::chrono::milliseconds idleTime;
    std::size_t idleWorkers = 0;
};

template <class F, class... Args>
auto ThreadPool::enqueue(F &&f, Args &&...args) -> std::future<std::invoke_result_t<F, Args...>> {
    using Result = std::invoke_result_t<F, Args...>;

    auto bound = [fn = std::forward<F>(f), tuple = std::make_tuple(std::forward<Args>(args)...)]() mutable {
        return std::apply(fn, std::move(tuple));
    };
    auto wrapper = std::make_shared<TaskWrapper<decltype(bound)>>(std::move(bound));

    // The wrapper is released as soon as the task has run, so whatever the
    // callable owns (a connection, say) is freed then, not when the last
    // copy of the future goes.
    auto task = std::make_shared<std::packaged_task<Result()>>([wrapper = std::move(wrapper)]() mutable {
        const auto held = std::move(wrapper);
        return (*held)();
    });
    std::future<Result> result = task->get_future();
    joinFinished();
    {
        const std::lock_guard<std::mutex> lock(queueMutex);
        if (stopping)
            throw std::runtime_error("enqueue on stopped ThreadPool");
        taskQueue.emplace([task]() { (*task)(); });
        if (taskQueue.size() > idleWorkers && threads.size() < maxThreads) {
            try {
                startWorker();
            } catch (const std::system_error &) {
                // No thread to be had now: the task waits for a free worker.
            }
        }
    }
    taskAvailable.notify_one();
    return result;
}

#endif
