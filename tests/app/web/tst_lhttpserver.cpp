// Browser broadcasts: every open conversation gets each command once, closed
// ones are skipped, closeWebSockets ends them all, and a handler that throws
// leaves the list consistent.
#include "app/web/lhttpserver.h"
#include "core/config.h"
#include "http/lwebsocketserver.h"
#include "http/request.h"
#include "http/response.h"
#include "support/loopbackhttp.h"
#include "webpage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <stdexcept>

namespace {

// Keeps one conversation open until readFrame returns an empty payload. The registration is
// declared after the conversation, so it is destroyed first and takes the entry out of the list
// while the conversation still exists. Swapping the two lines would leave a moment in which a
// broadcast could reach a destroyed object.
void wssHandler(Request *request, Response *response) {
    LWebSocketServer conversation(request, response);
    LHttpServer::Registration registration(&conversation);
    while (!conversation.readFrame().isEmpty()) {
    }
}

// Reads a single frame and throws if it is "throw"; any other frame ends the conversation
// normally. While the exception unwinds, the registration is destroyed before the conversation,
// just as on a normal return.
void throwingWss(Request *request, Response *response) {
    LWebSocketServer conversation(request, response);
    LHttpServer::Registration registration(&conversation);
    if (conversation.readFrame() == "throw")
        throw std::runtime_error("handler failed");
}

// One page of the test's own conversation route.
class Page : public WebPage {
public:
    explicit Page(quint16 port, const QByteArray &path = "/testwss") : WebPage(port, path) {}
};

// Polls up to 500 times with 10 ms between, about five seconds in all. Entries come and go as the
// handlers run, so a count checked only once right after connecting or closing could be too early.
bool waitForCount(int count) {
    for (int i = 0; i < 500; ++i) {
        if (LHttpServer::openWebSocketCount() == count)
            return true;
        QTest::qWait(10);
    }
    return false;
}

QJsonObject json(const QByteArray &payload) {
    return QJsonDocument::fromJson(payload).object();
}

} // namespace

class TestLHttpServer : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void noPageDoesNothing();
    void messageReachesEveryPage();
    void deviceListWithoutDevices();
    void theme_data();
    void theme();
    void closedConversationIsSkipped();
    void closeWebSocketsEndsAll();
    void throwingHandlerLeavesListConsistent();

private:
    std::unique_ptr<LHttpServer> web;
    std::unique_ptr<LoopbackHttp> http;
};

void TestLHttpServer::init() {
    // A new service for every test; the list of conversations is reached through static functions
    // and outlives it.
    web = std::make_unique<LHttpServer>(nullptr);
    // Beside the service's own "/wss", which sends a device list on every connect.
    web->server.addPath(QStringLiteral("/testwss"), wssHandler);
    web->server.addPath(QStringLiteral("/throw"), throwingWss);
    http = std::make_unique<LoopbackHttp>(web->server);
}

void TestLHttpServer::cleanup() {
    // Conversations are ended first so that their handlers can leave their read loops. Then the
    // HTTP side goes, and last the service whose server it was built on.
    LHttpServer::closeWebSockets();
    http.reset();
    web.reset();
    // An entry still listed here would be counted by the next test and upset its waitForCount.
    QCOMPARE(LHttpServer::openWebSocketCount(), 0);
}

void TestLHttpServer::noPageDoesNothing() {
    // With an empty list every broadcast has to return quietly; the test passes if nothing fails
    // or hangs.
    LHttpServer::sendWebSocketMessage(QStringLiteral("m"), QStringLiteral("d"), QString(), 0, 0, QString(),
                                      true, false, false);
    LHttpServer::sendDeviceList();
    LHttpServer::sendTheme();
    LHttpServer::closeWebSockets();
    QCOMPARE(LHttpServer::openWebSocketCount(), 0);
}

void TestLHttpServer::messageReachesEveryPage() {
    Page first(http->port());
    Page second(http->port());
    QVERIFY(first.ok && second.ok);
    // A broadcast goes to the conversations registered at that moment, so both must be in the list
    // before it is sent.
    QVERIFY(waitForCount(2));
    LHttpServer::sendWebSocketMessage(
        QString::fromUtf8("a.jpg"), QString::fromUtf8("\xE6\x89\x8B\xE6\x9C\xBA"),
        QStringLiteral("C:/q/a.jpg"), 1, 0, QStringLiteral("1.5KB"), true, false, true);
    // The whole text is compared, so the sorted key order counts, as does the device name going
    // out as plain UTF-8 without escapes. The message type 1 and device type 0 differ, so mixing
    // them up would show.
    const QByteArray expected = QByteArray(
        "{\"cmd\":1,\"devName\":\"\xE6\x89\x8B\xE6\x9C\xBA\",\"devType\":0,\"filePath\":\"C:/q/a.jpg\","
        "\"fileSize\":\"1.5KB\",\"isClip\":false,\"isFile\":true,\"isLeft\":true,\"message\":\"a.jpg\","
        "\"messageType\":1}");
    QCOMPARE(first.next(), expected);
    QCOMPARE(second.next(), expected);
}

void TestLHttpServer::deviceListWithoutDevices() {
    Page page(http->port());
    QVERIFY(page.ok);
    QVERIFY(waitForCount(1));
    LHttpServer::sendDeviceList();
    // Without devices the command still goes out with an empty array, so a page can clear its
    // list.
    QCOMPARE(page.next(), QByteArray("{\"cmd\":2,\"data\":[]}"));
}

void TestLHttpServer::theme_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("sent");
    // An empty setting is not sent as it is; the page receives a name it can act on.
    QTest::newRow("empty follows the system") << ""
                                              << "follow_system";
    QTest::newRow("dark") << "dark"
                          << "dark";
}

void TestLHttpServer::theme() {
    QFETCH(QString, setting);
    QFETCH(QString, sent);
    Config *config = Config::instance();
    {
        // The theme is written under the config lock, and the scope releases the lock before
        // sendTheme is called.
        QMutexLocker lock(&config->mutex);
        config->theme = setting;
    }
    Page page(http->port());
    QVERIFY(page.ok);
    QVERIFY(waitForCount(1));
    LHttpServer::sendTheme();
    const QJsonObject object = json(page.next());
    QCOMPARE(object.value(QStringLiteral("cmd")).toInt(), 3);
    QCOMPARE(object.value(QStringLiteral("theme")).toString(), sent);
}

void TestLHttpServer::closedConversationIsSkipped() {
    Page leaving(http->port());
    QVERIFY(leaving.ok);
    // Waiting here puts the leaving page into the list before the staying one, so the broadcasts
    // have to get past the place of a removed entry.
    QVERIFY(waitForCount(1));
    Page staying(http->port());
    QVERIFY(staying.ok);
    QVERIFY(waitForCount(2));
    // The first page goes away; broadcasts still reach the other one.
    ::shutdown(leaving.connection.descriptor(), SHUT_RDWR);
    // Shutting down the page's socket ends the read in the server's handler, which then leaves its
    // loop and drops its registration.
    QVERIFY(waitForCount(1));
    for (int i = 0; i < 3; ++i)
        LHttpServer::sendTheme();
    // Three broadcasts must give three frames, so nothing was lost on the remaining page.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(json(staying.next()).value(QStringLiteral("cmd")).toInt(), 3);
}

void TestLHttpServer::closeWebSocketsEndsAll() {
    Page a(http->port());
    Page b(http->port());
    QVERIFY(a.ok && b.ok);
    QVERIFY(waitForCount(2));
    LHttpServer::closeWebSockets();
    // Each conversation's worker ends and removes its own entry.
    QVERIFY(waitForCount(0));
    // An empty list only shows that the entries are gone; these checks show that the connections
    // themselves were closed too.
    QVERIFY(a.connection.closedByServer());
    QVERIFY(b.connection.closedByServer());
}

void TestLHttpServer::throwingHandlerLeavesListConsistent() {
    Page page(http->port(), "/throw");
    QVERIFY(page.ok);
    // The handler has to be registered before it is made to throw, or the later wait for 0 could
    // succeed before it had even started.
    QVERIFY(waitForCount(1));
    page.sendText("throw");
    // The scope guard took the conversation out of the list before it was freed.
    QVERIFY(waitForCount(0));
    // Both calls walk the list after the exception. A leftover entry would lead them to a
    // conversation that no longer exists.
    LHttpServer::sendTheme();
    LHttpServer::closeWebSockets();
    // The dispatcher answered the exception on the same connection, then closed it.
    QVERIFY(page.connection.readAll(5000).contains("500 error"));
}

QTEST_GUILESS_MAIN(TestLHttpServer)
#include "tst_lhttpserver.moc"
