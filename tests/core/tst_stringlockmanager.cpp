#include "core/stringlockmanager.h"

#include <QTest>

#include <set>
#include <thread>
#include <vector>

namespace {

// Built before main and so destroyed after every static built later, the
// registry included if it were a plain static: its destructor then locks a
// name, as a thread still running at exit would. The sanitizer fails the run
// if the registry is gone by then.
struct LocksAtExit {
    ~LocksAtExit() { const std::lock_guard<std::mutex> lock(StringLockManager::getStringLock("websockets")); }
} locksAtExit;

} // namespace

class TestStringLockManager : public QObject {
    Q_OBJECT
private slots:
    void sameNameSameMutexAcrossThreads();
    void differentNamesDifferentMutexes();
    void namesCompareByBytes();
    void lockExcludesOtherThreads();
};

void TestStringLockManager::sameNameSameMutexAcrossThreads() {
    constexpr int threadCount = 16;
    std::vector<std::mutex *> seen(threadCount, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i) {
        threads.emplace_back([i, &seen]() {
            // A fresh name, so the threads race for its creation.
            seen[static_cast<std::size_t>(i)] = &StringLockManager::getStringLock("sameNameAcrossThreads");
        });
    }
    for (std::thread &t : threads)
        t.join();
    for (std::mutex *m : seen)
        QCOMPARE(m, seen.front());
    QCOMPARE(&StringLockManager::getStringLock(std::string("sameNameAcrossThreads")), seen.front());
}

void TestStringLockManager::differentNamesDifferentMutexes() {
    const std::vector<std::string> names = {"mDevicesMutex", "mMapMutex", "websockets", "addMessage", ""};
    std::set<std::mutex *> mutexes;
    for (const std::string &name : names)
        mutexes.insert(&StringLockManager::getStringLock(name));
    QCOMPARE(mutexes.size(), names.size());
    // Looking names up again, after others were added, gives the same mutexes.
    for (const std::string &name : names)
        QVERIFY(mutexes.count(&StringLockManager::getStringLock(name)) == 1);
}

void TestStringLockManager::namesCompareByBytes() {
    std::mutex &plain = StringLockManager::getStringLock("bytes");
    QVERIFY(&StringLockManager::getStringLock(std::string("bytes\0", 6)) != &plain);
    QVERIFY(&StringLockManager::getStringLock("Bytes") != &plain);
}

void TestStringLockManager::lockExcludesOtherThreads() {
    // Unprotected read-modify-write: only one mutex per name keeps the count exact.
    long counter = 0;
    constexpr int threadCount = 8;
    constexpr int rounds = 20000;
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i) {
        threads.emplace_back([&counter]() {
            for (int r = 0; r < rounds; ++r) {
                const std::lock_guard<std::mutex> lock(StringLockManager::getStringLock("counterLock"));
                const long v = counter;
                counter = v + 1;
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    QCOMPARE(counter, static_cast<long>(threadCount) * rounds);
}

QTEST_GUILESS_MAIN(TestStringLockManager)
#include "tst_stringlockmanager.moc"
