/*
 * Runs each piece of work on its own thread, which sets a shared flag as its last act; the other
 * methods read that flag to tell finished threads from running ones. The list has no lock, so
 * calls must not overlap.
 */
#include "app/workerthreads.h"

#include <algorithm>

WorkerThreads::~WorkerThreads() {
    joinAll();
}

void WorkerThreads::start(std::function<void()> work, std::function<void()> stop) {
    reapFinished();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([work = std::move(work), done]() {
        work();
        done->store(true);
    });
    workers.push_back(Worker{std::move(thread), std::move(done), std::move(stop)});
}

void WorkerThreads::reapFinished() {
    // Finished workers move to the end, where joining them hardly waits.
    auto finished =
        std::partition(workers.begin(), workers.end(), [](const Worker &w) { return !w.done->load(); });
    for (auto it = finished; it != workers.end(); ++it) {
        it->thread.join();
    }
    workers.erase(finished, workers.end());
}

void WorkerThreads::joinAll() {
    // Every stop goes out before the first join, so the threads wind down together.
    for (Worker &worker : workers) {
        if (worker.stop && !worker.done->load()) {
            worker.stop();
        }
    }
    for (Worker &worker : workers) {
        if (worker.thread.joinable()) {
            worker.thread.join();
        }
    }
    workers.clear();
}

int WorkerThreads::running() const {
    return static_cast<int>(
        std::count_if(workers.begin(), workers.end(), [](const Worker &w) { return !w.done->load(); }));
}
