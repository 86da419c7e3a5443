// Access through the program's own TCP port (run under `unshare -n`), with
// browsers on several loopback addresses: "/initConfig" from another site
// asks nobody, a pending address gets its token again, a page that waited
// for a place is asked on its poll, and each address gets its share of the
// chat conversations.
#include "app/web/approvalquestions.h"
#include "app/web/tokendbutil.h"
#include "app/web/webchat.h"
#include "core/utils.h"
#include "support/loopbackhttp.h"
#include "support/mockclock.h"
#include "webhub.h"
#include "webpage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// The port is written out again in host and ownOrigin below, so all three have to change together.
// If ownOrigin stopped matching the Host line, the rows that expect the program's own page to be
// let in would be testing a foreign origin instead.
constexpr quint16 tcpPort = 25876;
const QByteArray host = "Host: 127.0.0.1:25876\r\n";
const QByteArray ownOrigin = "Origin: http://127.0.0.1:25876\r\n";

// Every header passed in must end with its own CRLF, because the blank line that closes the header
// block is appended straight after them. Host and Content-Length are already supplied here. With
// an empty body the length is 0.
QByteArray request(const QByteArray &method, const QByteArray &target, const QByteArray &headers,
                   const QByteArray &body = QByteArray()) {
    return method + " " + target + " HTTP/1.1\r\n" + host +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n" + headers + "\r\n" + body;
}

HttpAnswer firstVisit(const char *from, const QByteArray &headers = QByteArray()) {
    return HttpAnswer(
        exchange(tcpPort, request("POST", "/initConfig", headers, "{\"test\":1}"), 10000, from));
}

// Gives an empty string when the body is not JSON or holds no token, as with a refused request.
QString tokenOf(const HttpAnswer &answer) {
    return QJsonDocument::fromJson(answer.body).object().value("token").toString();
}

// Plays the page's poll, sending the token in a header from the given address. A body without a
// true "pass" counts as not passed, so a failed exchange reads the same as a refusal.
bool passes(const char *from, const QString &token) {
    const HttpAnswer answer(
        exchange(tcpPort, request("POST", "/checkPass", "token: " + token.toUtf8() + "\r\n"), 10000, from));
    return QJsonDocument::fromJson(answer.body).object().value("pass").toBool();
}

// Skips the nine characters of "HTTP/1.1 " and reads the next three: "HTTP/1.1 403 Forbidden"
// gives 403. A missing or cut-off status line gives 0.
int status(const HttpAnswer &answer) {
    return answer.statusLine.mid(9, 3).toInt();
}

} // namespace

// One server and one mock clock serve the whole run, so state could leak between tests. Each test
// therefore uses loopback addresses of its own, and cleanup() closes conversations and expires
// questions after every test and every data row.
class TestAccessHub : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void otherSitesAskNobody_data();
    void otherSitesAskNobody();
    void pendingAddressGetsItsTokenAgain();
    void waitingPageIsAskedOnItsPoll();
    void conversationShares();

private:
    QTemporaryDir home;
    MockClock clock;
    std::unique_ptr<WebHub> web;
};

void TestAccessHub::initTestCase() {
    QVERIFY(home.isValid());
    qputenv("HOME", home.path().toUtf8());
    // Questions take their time from the mock clock, so a test can let them expire by advancing it
    // instead of waiting.
    ApprovalQuestions::instance().setClock(clock.function());
    web = std::make_unique<WebHub>(tcpPort, 24593);
    // Every browser here is asked about on the desktop.
    setSetting([](Config &c) { c.open_web_service = false; });
    // The server may not be listening yet when the constructor returns, so the request is repeated
    // until it is answered with 200.
    QTRY_VERIFY_WITH_TIMEOUT(HttpAnswer(exchange(tcpPort, "GET /hello HTTP/1.1\r\n\r\n", 2000))
                                 .statusLine.startsWith("HTTP/1.1 200"),
                             10000);
}

void TestAccessHub::cleanupTestCase() {
    web.reset();
}

void TestAccessHub::cleanup() {
    LHttpServer::closeWebSockets();
    // Waits for the count to reach zero, since a conversation still being closed would take a
    // place from the next test.
    QVERIFY(waitForConversations(0));
    // Whatever a test left open expires before the next one asks.
    clock.advance(ApprovalQuestions::lifetime);
}

// Each row gives a method, complete header lines and whether the desktop should be asked. Requests
// without browser headers are accepted, while a foreign Origin is refused for GET as well as POST.
void TestAccessHub::otherSitesAskNobody_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<bool>("asks");
    QTest::newRow("the page itself") << QByteArray("POST") << ownOrigin + "Sec-Fetch-Site: same-origin\r\n"
                                     << true;
    QTest::newRow("no fetch headers") << QByteArray("POST") << QByteArray() << true;
    QTest::newRow("typed address") << QByteArray("GET") << QByteArray("Sec-Fetch-Site: none\r\n") << true;
    QTest::newRow("cross-site image")
        << QByteArray("GET") << QByteArray("Sec-Fetch-Site: cross-site\r\n") << false;
    QTest::newRow("cross-site post") << QByteArray("POST")
                                     << QByteArray(
                                            "Origin: http://evil.example\r\nSec-Fetch-Site: cross-site\r\n")
                                     << false;
    QTest::newRow("same site, other origin")
        << QByteArray("GET") << QByteArray("Sec-Fetch-Site: same-site\r\n") << false;
    QTest::newRow("foreign origin get")
        << QByteArray("GET") << QByteArray("Origin: http://evil.example\r\n") << false;
    QTest::newRow("foreign origin post")
        << QByteArray("POST") << QByteArray("Origin: http://evil.example\r\n") << false;
    // The host is the same but port 8080 is not 25876, and a different port makes a different
    // origin.
    QTest::newRow("other port") << QByteArray("POST") << QByteArray("Origin: http://127.0.0.1:8080\r\n")
                                << false;
    QTest::newRow("sandboxed page") << QByteArray("POST") << QByteArray("Origin: null\r\n") << false;
}

void TestAccessHub::otherSitesAskNobody() {
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, headers);
    QFETCH(bool, asks);
    // The spy must exist before the request is sent, or the question could be missed. The signal's
    // first argument is the token and its second the address.
    QSignalSpy asked(web->window.get(), &QuillmarWindowSignals::sigNewWebClient);
    const HttpAnswer answer(
        exchange(tcpPort, request(method, "/initConfig", headers, "{\"test\":1}"), 10000, "127.0.0.2"));
    if (asks) {
        QCOMPARE(status(answer), 200);
        QTRY_COMPARE(asked.count(), 1);
        QCOMPARE(asked.at(0).at(1).toString(), QStringLiteral("127.0.0.2"));
    } else {
        QCOMPARE(answer.statusLine, QByteArray("HTTP/1.1 403 Forbidden"));
        QVERIFY(answer.header("token").isNull());
        // The signal may arrive after the answer, so a count of zero checked at once would prove
        // nothing.
        QTest::qWait(100);
        QCOMPARE(asked.count(), 0);
    }
}

void TestAccessHub::pendingAddressGetsItsTokenAgain() {
    QSignalSpy asked(web->window.get(), &QuillmarWindowSignals::sigNewWebClient);
    const QString token = tokenOf(firstVisit("127.0.0.3"));
    // Repeated visits while the question is open must neither issue a new token nor ask again: 201
    // visits, one question and, at the end, one row in the table.
    for (int i = 0; i < 200; ++i)
        QCOMPARE(tokenOf(firstVisit("127.0.0.3")), token);
    QTRY_COMPARE(asked.count(), 1);
    QVERIFY(ApprovalQuestions::instance().approve(QStringLiteral("127.0.0.3"), token));
    QVERIFY(passes("127.0.0.3", token));
    QSqlQuery count(TokenDBUtil::instance().getThreadLocalDb());
    QVERIFY(count.exec(QStringLiteral("SELECT COUNT(*) FROM token WHERE ip = '127.0.0.3'")) && count.next());
    QCOMPARE(count.value(0).toInt(), 1);
}

void TestAccessHub::waitingPageIsAskedOnItsPoll() {
    QSignalSpy asked(web->window.get(), &QuillmarWindowSignals::sigNewWebClient);
    // One host with five addresses takes every place.
    const std::vector<const char *> flood{"127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14",
                                          "127.0.0.15"};
    for (const char *from : flood)
        firstVisit(from, ownOrigin);
    // Five addresses visit but only maxOpen questions may appear, so the number of flooding
    // addresses must not fall below that limit.
    QTRY_COMPARE(asked.count(), ApprovalQuestions::maxOpen);
    const char *const browser = "127.0.0.20";
    const QString token = tokenOf(firstVisit(browser));
    // The browser already holds a token, but with every place taken its poll neither passes nor
    // raises a question.
    QVERIFY(!passes(browser, token));
    QTest::qWait(100);
    QCOMPARE(asked.count(), ApprovalQuestions::maxOpen);
    // The flood's questions expire unanswered; the page's next poll asks about it.
    clock.advance(ApprovalQuestions::lifetime);
    // This poll still fails, as nobody has approved yet; its effect is the new question, which
    // must carry the token handed out earlier.
    QVERIFY(!passes(browser, token));
    QTRY_COMPARE(asked.count(), ApprovalQuestions::maxOpen + 1);
    QCOMPARE(asked.last().at(0).toString(), token);
    QCOMPARE(asked.last().at(1).toString(), QString::fromLatin1(browser));
    QVERIFY(ApprovalQuestions::instance().approve(QString::fromLatin1(browser), token));
    QVERIFY(passes(browser, token));
}

void TestAccessHub::conversationShares() {
    const QString token = Utils::getUUID();
    QVERIFY(TokenDBUtil::instance().addToken(token, false, QStringLiteral("127.0.0.30")));
    const QByteArray target = "/wss?token=" + token.toUtf8();
    const std::vector<const char *> addresses{"127.0.0.31", "127.0.0.32", "127.0.0.33", "127.0.0.34"};
    // Holding the pages here keeps their conversations open; destroying one gives up its place.
    std::vector<std::unique_ptr<WebPage>> pages;
    for (const char *from : addresses) {
        // Four addresses with two conversations each fill all eight places. The first address is
        // refused its third with only two taken, which shows its own share at work and not the
        // total.
        for (int i = 0; i < maxWebSocketConversationsPerAddress; ++i) {
            pages.push_back(std::make_unique<WebPage>(tcpPort, target, host, from));
            QVERIFY2(pages.back()->ok, pages.back()->answer.constData());
        }
        // A third from the same address is turned away as one past every place is.
        const WebPage third(tcpPort, target, host, from);
        QVERIFY2(third.answer.startsWith("HTTP/1.1 503 Service Unavailable\r\n"), third.answer.constData());
    }
    QVERIFY(waitForConversations(maxWebSocketConversations));
    // This address has no conversation yet, so only the total can turn it away.
    const WebPage ninth(tcpPort, target, host, "127.0.0.35");
    QVERIFY2(ninth.answer.startsWith("HTTP/1.1 503 Service Unavailable\r\n"), ninth.answer.constData());
    pages.front().reset();
    // The server notices the closed page a little later, so the freed place has to be counted
    // before the same address tries again.
    QVERIFY(waitForConversations(maxWebSocketConversations - 1));
    const WebPage again(tcpPort, target, host, "127.0.0.35");
    QVERIFY(again.ok);
}

QTEST_MAIN(TestAccessHub)
#include "access_hub.moc"
