#include "core/platform/platform.h"

#include <QFile>
#include <QTest>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

// Large blocks freed by many threads at once leave the process. Built without
// the sanitizers: AddressSanitizer brings an allocator of its own, and the
// system's is the one the program runs with.
class TestLargeBlocksRelease : public QObject {
    Q_OBJECT
private slots:
    void freedBlocksLeaveTheProcess();
};

namespace {

constexpr std::size_t blockBytes = 20 * 1024 * 1024;
constexpr int threadCount = 8;

qint64 residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * sysconf(_SC_PAGESIZE) : -1;
}

// Every thread waits here until all have arrived, or until a bound.
class Rendezvous {
public:
    explicit Rendezvous(int count) : count(count) {}
    bool arrive() {
        std::unique_lock<std::mutex> lock(mutex);
        const int round = arrived++ / count;
        changed.notify_all();
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return arrived / count > round; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    const int count;
    int arrived = 0;
};

} // namespace

void TestLargeBlocksRelease::freedBlocksLeaveTheProcess() {
    QVERIFY(Platform::returnLargeBlocksWhenFreed());
    // One large block mapped and freed: the allocator's own rule would now
    // take blocks of that size from the threads' arenas.
    void *first = std::malloc(blockBytes);
    QVERIFY(first != nullptr);
    std::memset(first, 1, blockBytes);
    std::free(first);

    const qint64 before = residentBytes();
    QVERIFY(before > 0);
    // All threads hold a block at once, so each takes it from an arena of its
    // own, then all free theirs; three rounds.
    std::vector<char *> blocks(threadCount, nullptr);
    Rendezvous rendezvous(threadCount);
    std::vector<int> failures(threadCount, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                blocks[t] = static_cast<char *>(std::malloc(blockBytes));
                if (blocks[t] != nullptr)
                    std::memset(blocks[t], round + 1, blockBytes);
                failures[t] += blocks[t] == nullptr || !rendezvous.arrive();
                std::free(blocks[t]);
                blocks[t] = nullptr;
                failures[t] += !rendezvous.arrive();
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (int t = 0; t < threadCount; ++t)
        QCOMPARE(failures[t], 0);

    const qint64 grown = residentBytes() - before;
    QVERIFY2(grown < qint64(2 * blockBytes),
             qPrintable(QStringLiteral("%1 MiB still resident after %2 threads freed their %3 MiB")
                            .arg(grown / (1024 * 1024))
                            .arg(threadCount)
                            .arg(blockBytes / (1024 * 1024))));
}

QTEST_GUILESS_MAIN(TestLargeBlocksRelease)
#include "largeblocks_release.moc"
