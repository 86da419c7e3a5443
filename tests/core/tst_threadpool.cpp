/*
 * Checks a thread pool's queue order, parallelism, growth, shutdown and futures. Tasks report
 * through StartCounter that they have begun and then park at a Gate, which lets a test fix what is
 * running and what is still queued. Several tests keep the pool in an inner block, so that its
 * destructor, which finishes queued work and waits for the workers, has run before the results are
 * read outside.
 */
#include "core/threadpool.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

// A gate that tasks wait on until the test opens it.
class Gate {
public:
    // Nothing sets isOpen back, so a gate opens once and a later wait() returns at once. The lock
    // is dropped before the notify, so a woken task does not run straight into a held mutex.
    void open() {
        {
            const std::lock_guard<std::mutex> lock(m);
            isOpen = true;
        }
        cv.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(m);
        // The predicate covers both spurious wakeups and a gate that was opened before this task
        // arrived.
        cv.wait(lock, [this]() { return isOpen; });
    }

private:
    std::mutex m;
    std::condition_variable cv;
    bool isOpen = false;
};

// Counts started tasks and lets the test wait for a number of them.
class StartCounter {
public:
    void started() {
        {
            const std::lock_guard<std::mutex> lock(m);
            ++count;
        }
        cv.notify_all();
    }
    // Returns true as soon as at least n tasks have started, also when that happened before the
    // call, and false once the timeout passes.
    bool waitFor(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, timeout, [&]() { return count >= n; });
    }
    int value() {
        const std::lock_guard<std::mutex> lock(m);
        return count;
    }

private:
    std::mutex m;
    std::condition_variable cv;
    int count = 0;
};

// Sets a flag when destroyed: stands for a resource a task owns.
struct Owned {
    // The flag is borrowed, not owned, and must outlive this object because the destructor writes
    // to it.
    explicit Owned(std::atomic<bool> *destroyed) : destroyed(destroyed) {}
    ~Owned() { destroyed->store(true); }
    std::atomic<bool> *destroyed;
};

} // namespace

class TestThreadPool : public QObject {
    Q_OBJECT
private slots:
    void runsTasksInQueueOrder();
    void runsAsManyTasksAtOnceAsWorkers();
    void growsUnderLoadUpToItsBoundAndShrinksWhenIdle();
    void destructorDrainsQueuedTasks();
    void destructorWaitsForRunningTask();
    void enqueueAfterStopThrows();
    void exceptionStaysInFuture();
    void forwardsArgumentsAndResult();
    void releasesMoveOnlyCallableAfterRun();
    void enqueueFromWorker();
};

void TestThreadPool::runsTasksInQueueOrder() {
    std::vector<int> order;
    std::mutex orderMutex;
    Gate gate;
    {
        ThreadPool pool(1);
        // Parks the only worker, so the hundred tasks pile up in the queue before the first of
        // them runs.
        pool.enqueue([&gate]() { gate.wait(); });
        for (int i = 0; i < 100; ++i) {
            pool.enqueue([i, &order, &orderMutex]() {
                // Keeps push_back well defined even if a faulty pool ran two of these tasks at
                // once.
                const std::lock_guard<std::mutex> lock(orderMutex);
                order.push_back(i);
            });
        }
        gate.open();
    }
    // The pool is gone by now, so order can be read without its mutex.
    QCOMPARE(static_cast<int>(order.size()), 100);
    for (int i = 0; i < 100; ++i)
        QCOMPARE(order[static_cast<std::size_t>(i)], i);
}

void TestThreadPool::runsAsManyTasksAtOnceAsWorkers() {
    Gate gate;
    StartCounter counter;
    std::atomic<bool> extraStarted{false};
    {
        ThreadPool pool(20);
        for (int i = 0; i < 20; ++i) {
            pool.enqueue([&]() {
                // Counted before waiting: a count of 20 means twenty tasks hold a worker at the
                // same moment, since none can leave until the gate opens.
                counter.started();
                gate.wait();
            });
        }
        pool.enqueue([&]() { extraStarted = true; });
        // All twenty run at once; the 21st can only start once one returns.
        QVERIFY(counter.waitFor(20));
        // Leaves a surplus thread time to take the 21st task and be noticed.
        QTest::qWait(50);
        QVERIFY(!extraStarted);
        gate.open();
    }
    QVERIFY(extraStarted);
    QCOMPARE(counter.value(), 20);
}

void TestThreadPool::growsUnderLoadUpToItsBoundAndShrinksWhenIdle() {
    Gate gate;
    StartCounter counter;
    std::atomic<bool> extraStarted{false};
    // Two workers are expected to stay and four to be the ceiling. The short 100 ms lets the
    // shrinking be seen well within the 5 s allowed below.
    ThreadPool pool(2, 4, std::chrono::milliseconds(100));
    QCOMPARE(pool.threadCount(), std::size_t(2));
    for (int i = 0; i < 4; ++i) {
        pool.enqueue([&]() {
            counter.started();
            gate.wait();
        });
    }
    pool.enqueue([&]() { extraStarted = true; });
    // Four run at once on two more workers; the fifth waits: the bound holds.
    QVERIFY(counter.waitFor(4));
    QCOMPARE(pool.threadCount(), std::size_t(4));
    QTest::qWait(50);
    QVERIFY(!extraStarted);
    gate.open();
    QTRY_VERIFY(extraStarted.load());
    // The extra workers go once idle; the first two stay.
    QTRY_COMPARE_WITH_TIMEOUT(pool.threadCount(), std::size_t(2), 5000);
    // Three times the 100 ms given to the pool, so one that went on shrinking below two would show
    // it.
    QTest::qWait(300);
    QCOMPARE(pool.threadCount(), std::size_t(2));
    // And it grows again.
    Gate second;
    StartCounter again;
    // Three blocked tasks need one thread more than the two that stayed, so all three starting
    // proves that a worker was added again.
    for (int i = 0; i < 3; ++i) {
        pool.enqueue([&]() {
            again.started();
            second.wait();
        });
    }
    QVERIFY(again.waitFor(3));
    second.open();
}

void TestThreadPool::destructorDrainsQueuedTasks() {
    std::atomic<int> done{0};
    Gate gate;
    {
        ThreadPool pool(3);
        for (int i = 0; i < 3; ++i)
            pool.enqueue([&gate]() { gate.wait(); });
        for (int i = 0; i < 200; ++i)
            pool.enqueue([&done]() { ++done; });
        // Every worker is parked at the gate, so all 200 counting tasks are still queued. A final
        // count of 200 then shows that shutdown dropped none.
        QCOMPARE(done.load(), 0);
        gate.open();
    }
    QCOMPARE(done.load(), 200);
}

void TestThreadPool::destructorWaitsForRunningTask() {
    std::atomic<bool> finished{false};
    StartCounter counter;
    {
        ThreadPool pool(2);
        pool.enqueue([&]() {
            counter.started();
            // Keeps the task busy while the destructor begins. The waitFor(1) below ensures it has
            // started by then, so this covers a running task and not a queued one.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            finished = true;
        });
        QVERIFY(counter.waitFor(1));
    }
    QVERIFY(finished);
}

void TestThreadPool::enqueueAfterStopThrows() {
    // A task keeps queueing until the destructor, running on this thread,
    // has begun; the refusal must come as the documented exception.
    std::optional<std::string> message;
    StartCounter counter;
    {
        ThreadPool pool(1);
        // The worker may still use pool while the destructor runs, because the destructor cannot
        // finish before this task returns. That wait also makes message readable afterwards
        // without a lock.
        pool.enqueue([&pool, &message, &counter]() {
            counter.started();
            // A pool that never refused would keep this loop going for good; the deadline ends it
            // with message still empty, which fails the has_value() check.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < deadline) {
                try {
                    pool.enqueue([]() {});
                } catch (const std::runtime_error &e) {
                    message = e.what();
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        QVERIFY(counter.waitFor(1));
    }
    QVERIFY(message.has_value());
    QCOMPARE(QString::fromStdString(*message), QStringLiteral("enqueue on stopped ThreadPool"));
}

void TestThreadPool::exceptionStaysInFuture() {
    ThreadPool pool(1);
    // With a single worker the throwing task runs first, so the 7 from the next one shows that the
    // worker survived the exception.
    auto failing = pool.enqueue([]() -> int { throw std::runtime_error("task failed"); });
    auto next = pool.enqueue([]() { return 7; });
    QCOMPARE(next.get(), 7);
    try {
        failing.get();
        QFAIL("the task's exception did not reach its future");
    } catch (const std::runtime_error &e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("task failed"));
    }
}

void TestThreadPool::forwardsArgumentsAndResult() {
    ThreadPool pool(2);
    // The unique_ptr can only be moved, so the pool must store the argument and move it into the
    // by-value parameter: 40 + 2 gives 42.
    auto sum =
        pool.enqueue([](int a, std::unique_ptr<int> b) { return a + *b; }, 40, std::make_unique<int>(2));
    // The temporary string dies at the end of this statement while the task may run later, so the
    // pool has to keep its own.
    auto text = pool.enqueue([](const std::string &s) { return s + "!"; }, std::string("done"));
    QCOMPARE(sum.get(), 42);
    QCOMPARE(QString::fromStdString(text.get()), QStringLiteral("done!"));
}

// A lambda that owns a unique_ptr cannot be copied, which rules out storing it directly in a
// std::function. It returns true because its Owned object is still alive while it runs.
void TestThreadPool::releasesMoveOnlyCallableAfterRun() {
    std::atomic<bool> destroyed{false};
    ThreadPool pool(1);
    auto owned = std::make_unique<Owned>(&destroyed);
    // The future is kept: what the task owns must still go when it has run.
    std::future<bool> future =
        pool.enqueue([owned = std::move(owned)]() { return !owned->destroyed->load(); });
    QVERIFY(future.get());
    // Checked right after get(), so the callable must be destroyed before the future becomes
    // ready, not some time later.
    QVERIFY(destroyed);
}

void TestThreadPool::enqueueFromWorker() {
    std::atomic<int> inner{0};
    {
        ThreadPool pool(2);
        // A worker queues work on its own pool, which would deadlock if the pool held its lock
        // while running a task.
        pool.enqueue([&pool, &inner]() {
            for (int i = 0; i < 10; ++i)
                pool.enqueue([&inner]() { ++inner; });
        });
        // Waits inside the block so that all ten are queued before the destructor starts; after
        // that, enqueue would throw.
        QTRY_COMPARE(inner.load(), 10);
    }
    QCOMPARE(inner.load(), 10);
}

QTEST_GUILESS_MAIN(TestThreadPool)
#include "tst_threadpool.moc"
