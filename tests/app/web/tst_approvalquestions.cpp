// The browser-access questions on a test clock: one token per pending
// address, answers to questions that expired, the line of addresses that
// wait for a place, and a flooding host that holds every place.
#include "app/web/approvalquestions.h"
#include "app/web/tokendbutil.h"
#include "core/utils.h"
#include "support/mockclock.h"
#include "webfixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using namespace WebFixture;

namespace {

QString address(int i) {
    return QStringLiteral("10.0.0.%1").arg(i);
}

// The addresses asked about, in order.
QStringList askedAddresses(const QSignalSpy &asked) {
    QStringList ips;
    for (const QList<QVariant> &question : asked)
        ips.append(question.at(1).toString());
    return ips;
}

// One host's first visits from as many addresses as there are places.
void flood(ApprovalQuestions &questions) {
    for (int i = 1; i <= ApprovalQuestions::maxOpen; ++i)
        questions.ask(address(i), Utils::getUUID());
}

bool stored(const QString &token) {
    return !TokenDBUtil::instance().queryToken(token).isEmpty();
}

} // namespace

class TestApprovalQuestions : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void pendingAddressKeepsItsToken();
    void answers_data();
    void answers();
    void floodingHostDelaysABrowserByOneLifetime();
    void waiterThatStopsPollingLeavesTheLine();
    void reloadKeepsThePlaceInLine();
    void lineIsBounded();

private:
    QTemporaryDir home;
};

void TestApprovalQuestions::initTestCase() {
    QVERIFY(home.isValid());
    initSettings(home);
    window();
}

void TestApprovalQuestions::cleanupTestCase() {
    TokenDBUtil::shutdown();
}

void TestApprovalQuestions::pendingAddressKeepsItsToken() {
    MockClock clock;
    ApprovalQuestions questions(clock.function());
    QSignalSpy asked(&window(), &QuillmarWindowSignals::sigNewWebClient);
    const QString first = Utils::getUUID();
    QCOMPARE(questions.ask(address(1), first), first);
    QStringList others;
    for (int i = 0; i < 1000; ++i) {
        others.append(Utils::getUUID());
        QCOMPARE(questions.ask(address(1), others.back()), first);
    }
    QCOMPARE(asked.count(), 1);
    QCOMPARE(asked.at(0).at(0).toString(), first);
    QCOMPARE(asked.at(0).at(1).toString(), address(1));
    QCOMPARE(questions.openCount(), 1);
    QCOMPARE(questions.waitingCount(), 0);
    QVERIFY(questions.approve(address(1), first));
    QVERIFY(stored(first));
    QVERIFY(!stored(others.front()));
    QVERIFY(!stored(others.back()));
    QCOMPARE(questions.openCount(), 0);
}

void TestApprovalQuestions::answers_data() {
    QTest::addColumn<bool>("agree");
    QTest::addColumn<bool>("ownToken");
    QTest::addColumn<int>("afterMs");
    QTest::addColumn<bool>("storedAfter");
    QTest::addColumn<bool>("openAfter");
    const int lifetime = int(std::chrono::milliseconds(ApprovalQuestions::lifetime).count());
    QTest::newRow("agree at once") << true << true << 0 << true << false;
    QTest::newRow("agree just in time") << true << true << lifetime - 1 << true << false;
    QTest::newRow("agree after expiry") << true << true << lifetime << false << false;
    QTest::newRow("agree to another token") << true << false << 0 << false << true;
    QTest::newRow("refuse") << false << true << 0 << false << false;
    QTest::newRow("refuse another token") << false << false << 0 << false << true;
}

void TestApprovalQuestions::answers() {
    QFETCH(bool, agree);
    QFETCH(bool, ownToken);
    QFETCH(int, afterMs);
    QFETCH(bool, storedAfter);
    QFETCH(bool, openAfter);
    MockClock clock;
    ApprovalQuestions questions(clock.function());
    const QString token = questions.ask(address(1), Utils::getUUID());
    const QString answered = ownToken ? token : Utils::getUUID();
    clock.advance(std::chrono::milliseconds(afterMs));
    QCOMPARE(questions.isOpen(address(1), token), afterMs < ApprovalQuestions::lifetime.count() * 1000);
    if (agree)
        QCOMPARE(questions.approve(address(1), answered), storedAfter);
    else
        questions.refuse(address(1), answered);
    QCOMPARE(stored(token), storedAfter);
    QCOMPARE(stored(answered), storedAfter);
    QCOMPARE(questions.isOpen(address(1), token), openAfter);
}

void TestApprovalQuestions::floodingHostDelaysABrowserByOneLifetime() {
    MockClock clock;
    ApprovalQuestions questions(clock.function());
    QSignalSpy asked(&window(), &QuillmarWindowSignals::sigNewWebClient);
    flood(questions);
    const QString browser = QStringLiteral("10.0.0.99");
    const QString token = questions.ask(browser, Utils::getUUID());
    QCOMPARE(asked.count(), ApprovalQuestions::maxOpen);
    QCOMPARE(questions.waitingCount(), 1);
    // The flood goes on, the page polls every 2 s: nothing frees before the lifetime.
    for (auto waited = 0s; waited < ApprovalQuestions::lifetime - 2s; waited += 2s) {
        clock.advance(2s);
        flood(questions);
        questions.poll(browser, token);
    }
    QCOMPARE(asked.count(), ApprovalQuestions::maxOpen);
    QVERIFY(!questions.isOpen(browser, token));
    // The places free at once: the flood asks first and still finds the browser ahead of it.
    clock.advance(2s);
    flood(questions);
    const QStringList after = askedAddresses(asked).mid(ApprovalQuestions::maxOpen);
    QCOMPARE(after.value(0), browser);
    QCOMPARE(asked.at(ApprovalQuestions::maxOpen).at(0).toString(), token);
    QCOMPARE(after.size(), ApprovalQuestions::maxOpen);
    QCOMPARE(questions.openCount(), ApprovalQuestions::maxOpen);
    QCOMPARE(questions.waitingCount(), 1);
    QVERIFY(questions.approve(browser, token));
    QVERIFY(stored(token));
}

void TestApprovalQuestions::waiterThatStopsPollingLeavesTheLine() {
    MockClock clock;
    ApprovalQuestions questions(clock.function());
    QSignalSpy asked(&window(), &QuillmarWindowSignals::sigNewWebClient);
    flood(questions);
    const QString gone = QStringLiteral("10.0.0.50");
    const QString staying = QStringLiteral("10.0.0.51");
    questions.ask(gone, Utils::getUUID());
    const QString token = questions.ask(staying, Utils::getUUID());
    clock.advance(ApprovalQuestions::lifetime - 1s);
    questions.poll(staying, token);
    // A poll with a token that is not the waiter's keeps nobody in line.
    questions.poll(gone, Utils::getUUID());
    clock.advance(1s);
    questions.poll(staying, token);
    QCOMPARE(askedAddresses(asked).mid(ApprovalQuestions::maxOpen), QStringList{staying});
    QVERIFY(questions.isOpen(staying, token));
    QCOMPARE(questions.waitingCount(), 0);
}

void TestApprovalQuestions::reloadKeepsThePlaceInLine() {
    MockClock clock;
    ApprovalQuestions questions(clock.function());
    QSignalSpy asked(&window(), &QuillmarWindowSignals::sigNewWebClient);
    flood(questions);
    const QString first = questions.ask(address(20), Utils::getUUID());
    questions.ask(address(21), Utils::getUUID());
    clock.advance(10s);
    QCOMPARE(questions.ask(address(20), Utils::getUUID()), first);
    // An answer frees a place; the next visit or poll of anyone asks the first in line.
    const QString answered = asked.at(0).at(0).toString();
    questions.refuse(address(1), answered);
    QCOMPARE(asked.count(), ApprovalQuestions::maxOpen);
    questions.poll(address(21), Utils::getUUID());
    QCOMPARE(askedAddresses(asked).mid(ApprovalQuestions::maxOpen), QStringList{address(20)});
    QCOMPARE(asked.at(ApprovalQuestions::maxOpen).at(0).toString(), first);
}

void TestApprovalQuestions::lineIsBounded() {
    MockClock clock;
    ApprovalQuestions questions(clock.function());
    QSignalSpy asked(&window(), &QuillmarWindowSignals::sigNewWebClient);
    const int all = ApprovalQuestions::maxOpen + ApprovalQuestions::maxWaiting;
    QStringList tokens;
    for (int i = 1; i <= all; ++i)
        tokens.append(questions.ask(address(i), Utils::getUUID()));
    const QString late = address(all + 1);
    const QString token = Utils::getUUID();
    QCOMPARE(questions.ask(late, token), token);
    QCOMPARE(questions.waitingCount(), ApprovalQuestions::maxWaiting);
    // The places free and the line moves up; the page that found no room is not asked.
    clock.advance(ApprovalQuestions::lifetime - 1s);
    for (int i = ApprovalQuestions::maxOpen + 1; i <= all; ++i)
        questions.poll(address(i), tokens.at(i - 1));
    clock.advance(1s);
    questions.poll(late, token);
    QStringList next;
    for (int i = ApprovalQuestions::maxOpen + 1; i <= 2 * ApprovalQuestions::maxOpen; ++i)
        next.append(address(i));
    QCOMPARE(askedAddresses(asked).mid(ApprovalQuestions::maxOpen), next);
    QCOMPARE(questions.waitingCount(), ApprovalQuestions::maxWaiting - ApprovalQuestions::maxOpen);
}

QTEST_GUILESS_MAIN(TestApprovalQuestions)
#include "tst_approvalquestions.moc"
