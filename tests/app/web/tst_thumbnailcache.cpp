// The thumbnail cache: one decode however many ask for a picture at once, a
// picture changed since (size or time) made again, its bound in bytes kept
// with the least recently used going first, answers that are no thumbnail
// not kept, and bounded waits for another's decode.
#include "app/web/thumbnailcache.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

namespace {

using Clock = ThumbnailCache::Clock;
using Answer = ThumbnailCache::Answer;
using Outcome = ThumbnailCache::Outcome;

// Long enough that a request waiting for another's decode does not time out in a passing test.
Clock::time_point far() {
    return Clock::now() + std::chrono::seconds(60);
}

// A maker that counts its calls and, once closed, blocks until opened.
class Gate {
public:
    explicit Gate(bool open = true) : isOpen(open) {}

    // The returned function keeps a copy of the answer but points back to this gate, so the gate
    // must outlive each call. It ignores the deadline it is given.
    ThumbnailCache::Maker maker(const Answer &answer) {
        return [this, answer](Clock::time_point) {
            // Counted before the wait, so a test that sees the count reach 1 knows a decode has
            // begun and is held at the gate.
            ++calls;
            std::unique_lock<std::mutex> lock(mutex);
            // The predicate lets a maker straight through when the gate was opened earlier, and
            // sends it back to wait after a spurious wake.
            opened.wait(lock, [this] { return isOpen; });
            return answer;
        };
    }
    void open() {
        {
            // Changed under the mutex, so a maker that has just found the gate closed cannot miss
            // the wake that follows.
            std::lock_guard<std::mutex> lock(mutex);
            isOpen = true;
        }
        opened.notify_all();
    }

    // Atomic because maker threads raise it while the test thread polls it.
    std::atomic<int> calls{0};

private:
    std::mutex mutex;
    std::condition_variable opened;
    bool isOpen;
};

Answer made(const QByteArray &bytes) {
    return {Outcome::Made, bytes};
}

} // namespace

// Needed for keys and outcomes to serve as test data columns.
Q_DECLARE_METATYPE(ThumbnailCache::Key)
Q_DECLARE_METATYPE(ThumbnailCache::Outcome)

class TestThumbnailCache : public QObject {
    Q_OBJECT
private slots:
    void samePictureAtOnceDecodedOnce_data();
    void samePictureAtOnceDecodedOnce();
    void changedPictureMadeAgain_data();
    void changedPictureMadeAgain();
    void staysWithinBound();
    void leastRecentlyUsedGoesFirst();
    void entryAboveBoundNotKept();
    void noThumbnailNotKept_data();
    void noThumbnailNotKept();
    void waitForAnotherIsBounded();
    void turnedAwayDecodeIsTriedAgain();
    void throwingMakerLeavesNoDecodeRunning();
    void keyOfFile();
};

void TestThumbnailCache::samePictureAtOnceDecodedOnce_data() {
    QTest::addColumn<int>("requests");
    QTest::newRow("two") << 2;
    QTest::newRow("a page of 128") << 128;
}

void TestThumbnailCache::samePictureAtOnceDecodedOnce() {
    QFETCH(int, requests);
    ThumbnailCache cache(1024 * 1024);
    // Path, size in bytes and time in milliseconds. No such file exists: the cache goes by the key
    // and leaves the picture to the maker.
    const ThumbnailCache::Key key{"/p/a.png", 10, 1000};
    Gate gate(false);
    const ThumbnailCache::Maker maker = gate.maker(made("jpeg"));
    std::vector<std::future<Answer>> answers;
    for (int i = 0; i < requests; ++i)
        answers.push_back(
            std::async(std::launch::async, [&cache, &key, &maker] { return cache.get(key, far(), maker); }));
    // Every other request waits for the one decode.
    QTRY_COMPARE(cache.waiting(), requests - 1);
    QTRY_COMPARE(gate.calls.load(), 1);
    gate.open();
    for (auto &answer : answers) {
        const Answer got = answer.get();
        QCOMPARE(got.outcome, Outcome::Made);
        QCOMPARE(got.bytes, QByteArray("jpeg"));
    }
    QCOMPARE(gate.calls.load(), 1);
    // Asked again once all are done, the picture comes from the cache and the count of calls stays
    // at 1.
    QCOMPARE(cache.get(key, far(), maker).bytes, QByteArray("jpeg"));
    QCOMPARE(gate.calls.load(), 1);
}

void TestThumbnailCache::changedPictureMadeAgain_data() {
    // "calls" is the total over both requests: 1 if the second is served from the cache, 2 if its
    // key made a new decode necessary.
    QTest::addColumn<ThumbnailCache::Key>("later");
    QTest::addColumn<int>("calls");
    QTest::newRow("unchanged") << ThumbnailCache::Key{"/p/a.png", 10, 1000} << 1;
    QTest::newRow("other size") << ThumbnailCache::Key{"/p/a.png", 11, 1000} << 2;
    QTest::newRow("same size, later time") << ThumbnailCache::Key{"/p/a.png", 10, 1001} << 2;
    // Size -1 is what keyOf() gives for a missing file, so a deleted picture does not get its old
    // thumbnail.
    QTest::newRow("gone") << ThumbnailCache::Key{"/p/a.png", -1, 0} << 2;
}

void TestThumbnailCache::changedPictureMadeAgain() {
    QFETCH(ThumbnailCache::Key, later);
    QFETCH(int, calls);
    ThumbnailCache cache(1024 * 1024);
    // Two gates with different answers tell which maker's bytes came back, besides how often
    // either ran.
    Gate first;
    QCOMPARE(cache.get({"/p/a.png", 10, 1000}, far(), first.maker(made("old"))).bytes, QByteArray("old"));
    Gate second;
    const Answer answer = cache.get(later, far(), second.maker(made("new")));
    QCOMPARE(first.calls.load() + second.calls.load(), calls);
    QCOMPARE(answer.bytes, QByteArray(calls == 1 ? "old" : "new"));
    // One entry per picture: the newer thumbnail replaced the older one.
    QCOMPARE(cache.count(), 1);
}

void TestThumbnailCache::staysWithinBound() {
    const qint64 bound = 16 * 1024;
    ThumbnailCache cache(bound);
    Gate gate;
    // 100 thumbnails of 1000 bytes are far above the 16384 allowed, so entries must go again and
    // again. The bound is checked after every request, not just at the end.
    for (int i = 0; i < 100; ++i) {
        cache.get({QStringLiteral("/p/%1.png").arg(i), 1, 1}, far(), gate.maker(made(QByteArray(1000, 'x'))));
        QVERIFY2(cache.bytes() <= bound, qPrintable(QString::number(cache.bytes())));
    }
    QCOMPARE(gate.calls.load(), 100);
    // 16 thumbnails alone would be 16000 bytes and fit in 16384, so a count below 16 shows that an
    // entry is charged for more than its bytes. More than 5 shows that a full cache is not simply
    // emptied.
    QVERIFY(cache.count() > 5 && cache.count() < 16);
}

void TestThumbnailCache::leastRecentlyUsedGoesFirst() {
    // Room for three entries of 1000 bytes with their keys, not four.
    ThumbnailCache cache(3500);
    Gate gate;
    const auto key = [](int i) { return ThumbnailCache::Key{QStringLiteral("/p/%1.png").arg(i), 1, 1}; };
    const ThumbnailCache::Maker maker = gate.maker(made(QByteArray(1000, 'x')));
    for (int i = 0; i < 3; ++i)
        cache.get(key(i), far(), maker);
    QCOMPARE(cache.count(), 3);
    cache.get(key(0), far(), maker); // used again: 1 is now the oldest
    // The fourth entry pushes out 1: 0 was made earlier but has been used since. Three fills and
    // this one make 4 calls.
    cache.get(key(3), far(), maker);
    QCOMPARE(gate.calls.load(), 4);
    // 0 and 2 are still kept, so the count does not move. They are asked for before 1, because
    // making 1 again pushes out another entry.
    cache.get(key(0), far(), maker);
    cache.get(key(2), far(), maker);
    QCOMPARE(gate.calls.load(), 4);
    cache.get(key(1), far(), maker);
    QCOMPARE(gate.calls.load(), 5);
}

void TestThumbnailCache::entryAboveBoundNotKept() {
    ThumbnailCache cache(1000);
    Gate gate;
    const ThumbnailCache::Maker maker = gate.maker(made(QByteArray(2000, 'x')));
    // The caller still gets the whole 2000 bytes although the cache may hold 1000. Nothing of it
    // stays charged, so asking again runs the maker a second time.
    QCOMPARE(cache.get({"/p/big.png", 1, 1}, far(), maker).bytes.size(), 2000);
    QCOMPARE(cache.count(), 0);
    QCOMPARE(cache.bytes(), qint64(0));
    cache.get({"/p/big.png", 1, 1}, far(), maker);
    QCOMPARE(gate.calls.load(), 2);
}

void TestThumbnailCache::noThumbnailNotKept_data() {
    QTest::addColumn<ThumbnailCache::Outcome>("outcome");
    QTest::newRow("undecodable") << Outcome::None;
    QTest::newRow("turned away") << Outcome::Busy;
}

void TestThumbnailCache::noThumbnailNotKept() {
    QFETCH(ThumbnailCache::Outcome, outcome);
    ThumbnailCache cache(1024 * 1024);
    Gate gate;
    const ThumbnailCache::Key key{"/p/a.png", 10, 1000};
    // The outcome reaches the caller unchanged, but leaves no entry. Were it kept, the next
    // request with the same key would get the refusal instead of a thumbnail.
    QCOMPARE(cache.get(key, far(), gate.maker({outcome, {}})).outcome, outcome);
    QCOMPARE(cache.count(), 0);
    QCOMPARE(cache.get(key, far(), gate.maker(made("jpeg"))).outcome, Outcome::Made);
    QCOMPARE(gate.calls.load(), 2);
}

void TestThumbnailCache::waitForAnotherIsBounded() {
    ThumbnailCache cache(1024 * 1024);
    const ThumbnailCache::Key key{"/p/a.png", 10, 1000};
    Gate gate(false);
    auto first = std::async(std::launch::async, [&cache, &key, &gate] {
        return cache.get(key, far(), gate.maker(made("jpeg")));
    });
    // The first request must be inside its maker before the second one comes, or the second could
    // become the one that decodes.
    QTRY_COMPARE(gate.calls.load(), 1);
    // A deadline that has passed: turned away at once, and nothing decoded for it.
    Gate other;
    QCOMPARE(cache.get(key, Clock::now(), other.maker(made("other"))).outcome, Outcome::Busy);
    QCOMPARE(other.calls.load(), 0);
    // Opened before get(): the held maker has no time limit of its own, so waiting for its answer
    // with the gate closed would never end.
    gate.open();
    QCOMPARE(first.get().outcome, Outcome::Made);
}

void TestThumbnailCache::turnedAwayDecodeIsTriedAgain() {
    ThumbnailCache cache(1024 * 1024);
    const ThumbnailCache::Key key{"/p/a.png", 10, 1000};
    Gate first(false);
    // This maker will answer Busy, but not before the gate opens, which gives the follower time to
    // join the wait.
    auto turnedAway = std::async(std::launch::async, [&cache, &key, &first] {
        return cache.get(key, far(), first.maker({Outcome::Busy, {}}));
    });
    QTRY_COMPARE(first.calls.load(), 1);
    Gate second;
    auto follower = std::async(std::launch::async, [&cache, &key, &second] {
        return cache.get(key, far(), second.maker(made("jpeg")));
    });
    // Makes sure the follower is waiting for the first decode when that one ends in Busy; a
    // follower coming later would decode without having met it.
    QTRY_COMPARE(cache.waiting(), 1);
    first.open();
    QCOMPARE(turnedAway.get().outcome, Outcome::Busy);
    // Its own deadline was still ahead, so the follower decoded it itself.
    const Answer answer = follower.get();
    QCOMPARE(answer.outcome, Outcome::Made);
    QCOMPARE(second.calls.load(), 1);
}

void TestThumbnailCache::throwingMakerLeavesNoDecodeRunning() {
    ThumbnailCache cache(1024 * 1024);
    const ThumbnailCache::Key key{"/p/a.png", 10, 1000};
    // The maker's exception has to pass through get() to the caller, here the same thread.
    QVERIFY_THROWS_EXCEPTION(
        std::bad_alloc, cache.get(key, far(), [](Clock::time_point) -> Answer { throw std::bad_alloc(); }));
    // Nothing is left waiting for a decode that ended.
    Gate gate;
    // A deadline that has passed is the test here: if the key were still marked as being decoded,
    // this request would be turned away as Busy. It gets Made because it can start a decode at
    // once.
    QCOMPARE(cache.get(key, Clock::now(), gate.maker(made("jpeg"))).outcome, Outcome::Made);
    QCOMPARE(gate.calls.load(), 1);
}

void TestThumbnailCache::keyOfFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("a.png");
    // Asked before the file is created: a missing file gives a key with size -1, not an error.
    QCOMPARE(ThumbnailCache::keyOf(path).size, qint64(-1));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("12345");
    QVERIFY(file.flush()); // a later write would set the time again
    // A time with a part of 123 ms, so a key that rounded to whole seconds would not match below.
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(1700000000123);
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
    file.close();
    const ThumbnailCache::Key key = ThumbnailCache::keyOf(path);
    QCOMPARE(key.path, path);
    QCOMPARE(key.size, qint64(5));
    QCOMPARE(key.modifiedMs, time.toMSecsSinceEpoch());
}

QTEST_GUILESS_MAIN(TestThumbnailCache)
#include "tst_thumbnailcache.moc"
