#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// The window's own threads (file sends, answers to file offers). Each is
// tracked so that quitting can wait for them before the hub and the window go
// away; a thread that has finished is joined the next time one starts.
class WorkerThreads {
public:
    WorkerThreads() = default;
    ~WorkerThreads();

    WorkerThreads(const WorkerThreads &) = delete;
    WorkerThreads &operator=(const WorkerThreads &) = delete;

    void start(std::function<void()> work);
    void joinAll();
    int running() const;

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void reapFinished();

    std::vector<Worker> workers;
};
