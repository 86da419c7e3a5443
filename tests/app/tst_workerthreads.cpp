// The window's own threads are tracked: joinAll waits for work still running,
// so quitting never destroys the hub under a send or an offer answer.
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/workerthreads.h"

class TestWorkerThreads : public QObject {
    Q_OBJECT

private slots:
    void joinAllWaitsForRunningWork() {
        std::atomic<int> finished{0};
        WorkerThreads threads;
        for (int i = 0; i < 4; ++i) {
            threads.start([&finished] {
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                ++finished;
            });
        }
        // Holds as long as at least one of the four threads is still within its 150 ms sleep.
        QVERIFY(threads.running() > 0);
        threads.joinAll();
        QCOMPARE(finished.load(), 4);
        QCOMPARE(threads.running(), 0);
    }

    void finishedThreadsAreReapedWhenOthersStart() {
        WorkerThreads threads;
        threads.start([] {});
        // The count falls to 0 without joinAll(), so it covers unfinished work and not threads
        // that merely await joining.
        QTRY_COMPARE(threads.running(), 0);
        std::atomic<bool> release{false};
        threads.start([&release] {
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        QCOMPARE(threads.running(), 1);
        // Must come before joinAll(), which would otherwise wait forever for the loop.
        release = true;
        threads.joinAll();
    }

    void stopRunsOnlyForUnfinishedWork() {
        std::atomic<bool> release{false};
        std::atomic<int> stops{0};
        WorkerThreads threads;
        // The second callable is the stop for that work. This work has already ended when
        // joinAll() runs, so its stop is skipped and the total is 1, not 2.
        threads.start([] {}, [&stops] { ++stops; });
        QTRY_COMPARE(threads.running(), 0);
        threads.start(
            [&release] {
                while (!release.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            },
            [&release, &stops] {
                ++stops;
                release = true;
            });
        // Without its stop the blocked work would never end.
        threads.joinAll();
        QCOMPARE(stops.load(), 1);
    }

    void destructorJoins() {
        // Declared outside the block so that the thread can still write to it while the destructor
        // waits, and the test can read it afterwards.
        std::atomic<bool> done{false};
        {
            WorkerThreads threads;
            threads.start([&done] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                done = true;
            });
        }
        QVERIFY(done.load());
    }
};

QTEST_GUILESS_MAIN(TestWorkerThreads)
#include "tst_workerthreads.moc"
