#include "app/web/archivesweeper.h"

#include "app/web/archivefolder.h"

#include <QtGlobal>

#include <chrono>

namespace {

constexpr qint64 shortestSweepMs = 10;

} // namespace

ArchiveSweeper::ArchiveSweeper() : thread([this] { run(); }) {}

ArchiveSweeper::~ArchiveSweeper() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    thread.join();
}

void ArchiveSweeper::run() {
    ArchiveFolder &folder = ArchiveFolder::instance();
    folder.removeExpired();
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        const qint64 every = qMax(shortestSweepMs, folder.budget().sweepEveryMs);
        if (wake.wait_for(lock, std::chrono::milliseconds(every), [this] { return stopping; }))
            return;
        lock.unlock();
        folder.removeExpired();
        lock.lock();
    }
}
