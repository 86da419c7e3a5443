#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

// Removes the expired archives of the archive folder on a thread of its own,
// once at start and then every sweepEveryMs of the folder's budget, so an
// archive nobody fetches goes without any further request. Destroying it
// stops the thread and joins it.
class ArchiveSweeper {
public:
    ArchiveSweeper();
    ~ArchiveSweeper();
    ArchiveSweeper(const ArchiveSweeper &) = delete;
    ArchiveSweeper &operator=(const ArchiveSweeper &) = delete;

private:
    void run();

    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;
};
