#ifndef QUILLMAR_CORE_THREADPOOL_H
#define QUILLMAR_CORE_THREADPOOL_H

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <queue>
#include <stdexcept>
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

// A fixed set of workers taking tasks from one first-in-first-out queue.
class ThreadPool {
public:
    explicit ThreadPool(std::size_t threadCount);
    ~ThreadPool();

    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;

    // Queues f(args...). An exception escaping the task is stored in the
    // future and ends only that task. Throws std::runtime_error once the
    // pool has begun stopping.
    template <class F, class... Args>
    auto enqueue(F &&f, Args &&...args) -> std::future<std::invoke_result_t<F, Args...>>;

private:
    void workerLoop();

    std::vector<std::thread> threads;
    std::queue<std::function<void()>> taskQueue;
    std::mutex queueMutex;
    std::condition_variable taskAvailable;
    bool stopping = false;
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
    {
        const std::lock_guard<std::mutex> lock(queueMutex);
        if (stopping)
            throw std::runtime_error("enqueue on stopped ThreadPool");
        taskQueue.emplace([task]() { (*task)(); });
    }
    taskAvailable.notify_one();
    return result;
}

#endif
