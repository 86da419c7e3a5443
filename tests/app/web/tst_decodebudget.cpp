// The decode budget: shares fit beside each other or wait until their
// deadline, a share above the whole budget runs alone, a freed share wakes a
// waiter, and small shares pass beside a large one that waits.
#include "app/web/decodebudget.h"

#include <QTest>

#include <future>
#include <memory>
#include <utility>
#include <vector>

namespace {

using Clock = DecodeBudget::Clock;

// A deadline that has passed: take() answers at once.
Clock::time_point now() {
    return Clock::now();
}

// Long enough never to be reached by a test that passes.
Clock::time_point far() {
    return Clock::now() + std::chrono::seconds(60);
}

} // namespace

Q_DECLARE_METATYPE(std::vector<qint64>)

class TestDecodeBudget : public QObject {
    Q_OBJECT
private slots:
    void take_data();
    void take();
    void freedShareWakesWaiter();
    void smallSharePassesBesideWaitingLargeOne();
    void movedPlaceGivesBackOnce();
};

void TestDecodeBudget::take_data() {
    QTest::addColumn<std::vector<qint64>>("held");
    QTest::addColumn<qint64>("asked");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<qint64>("inUse"); // while every place is held
    QTest::newRow("fits beside") << std::vector<qint64>{60} << qint64(40) << true << qint64(100);
    QTest::newRow("one byte too many") << std::vector<qint64>{60} << qint64(41) << false << qint64(60);
    QTest::newRow("above the whole budget runs alone")
        << std::vector<qint64>{} << qint64(500) << true << qint64(100);
    QTest::newRow("above the whole budget waits for others")
        << std::vector<qint64>{1} << qint64(500) << false << qint64(1);
    QTest::newRow("nothing asked, budget full")
        << std::vector<qint64>{100} << qint64(0) << true << qint64(100);
    QTest::newRow("negative counts as nothing")
        << std::vector<qint64>{100} << qint64(-5) << true << qint64(100);
}

void TestDecodeBudget::take() {
    QFETCH(std::vector<qint64>, held);
    QFETCH(qint64, asked);
    QFETCH(bool, taken);
    QFETCH(qint64, inUse);
    DecodeBudget budget(100);
    std::vector<DecodeBudget::Place> places;
    for (const qint64 share : held) {
        places.push_back(budget.take(share, now()));
        QVERIFY(places.back().isTaken());
    }
    const DecodeBudget::Place place = budget.take(asked, now());
    QCOMPARE(place.isTaken(), taken);
    QCOMPARE(budget.inUse(), inUse);
    QCOMPARE(budget.waiting(), 0);
}

void TestDecodeBudget::freedShareWakesWaiter() {
    DecodeBudget budget(100);
    auto first = std::make_unique<DecodeBudget::Place>(budget.take(80, now()));
    auto second = std::async(std::launch::async, [&budget] {
        const DecodeBudget::Place place = budget.take(50, far());
        return std::make_pair(place.isTaken(), budget.inUse());
    });
    QTRY_COMPARE(budget.waiting(), 1);
    first.reset();
    const auto [taken, inUse] = second.get();
    QVERIFY(taken);
    QCOMPARE(inUse, qint64(50));
    QCOMPARE(budget.inUse(), qint64(0));
}

void TestDecodeBudget::smallSharePassesBesideWaitingLargeOne() {
    DecodeBudget budget(100);
    auto held = std::make_unique<DecodeBudget::Place>(budget.take(70, now()));
    auto large = std::async(std::launch::async, [&budget] { return budget.take(60, far()).isTaken(); });
    QTRY_COMPARE(budget.waiting(), 1);
    // The large one waits for room; a small one that fits is not held up by it.
    QVERIFY(budget.take(30, now()).isTaken());
    held.reset();
    QVERIFY(large.get());
}

void TestDecodeBudget::movedPlaceGivesBackOnce() {
    DecodeBudget budget(100);
    DecodeBudget::Place place = budget.take(40, now());
    DecodeBudget::Place moved(std::move(place));
    QVERIFY(!place.isTaken());
    QVERIFY(moved.isTaken());
    DecodeBudget::Place other = budget.take(10, now());
    other = std::move(moved); // gives back the 10, keeps the 40
    QCOMPARE(budget.inUse(), qint64(40));
    place = DecodeBudget::Place();
    other = DecodeBudget::Place();
    QCOMPARE(budget.inUse(), qint64(0));
}

QTEST_GUILESS_MAIN(TestDecodeBudget)
#include "tst_decodebudget.moc"
