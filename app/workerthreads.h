#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// The window's own threads (file sends, answers to file offers). Each is
// tracked so that quitting can stop and wait for them before the hub and the
// window go away; a thread that has finished is joined the next time one
// starts.
class WorkerThreads {
public:
    WorkerThreads() = default;
    ~WorkerThreads();

    WorkerThreads(const WorkerThreads &) = delete;
    WorkerThreads &operator=(const WorkerThreads &) = delete;

    // stop, when given, is called from the quitting thread for work still
    // running (for example to shut its connection down so that a blocked
    // receive returns); it must be safe to call while the work runs.
    void start(std::function<void()> work, std::function<void()> stop = {});
    // Stops the work still running, then waits for all of it.
    void joinAll();
    int running() const;

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
        std::function<void()> stop;
    };
    void reapFinished();

    std::vector<Worker> workers;
};
