// The "/wss" conversation over real loopback connections: the device list on
// every connect, chat texts from the page shown in the window, ignored
// commands, the handshake without a key, the cap on open conversations and
// each address's share of them, and the close at shutdown.
#include "app/web/webchat.h"
#include "webfixture.h"
#include "webpage.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

using namespace WebFixture;

namespace {

const QByteArray wss = "/wss";
const QByteArray host = "Host: 127.0.0.1\r\n";
// The exact text of an empty device list. Pages compare whole frames with it, so a change in key
// order or spacing breaks these tests.
const QByteArray noDevices = "{\"cmd\":2,\"data\":[]}";

} // namespace

class TestWebChat : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void connectSendsDeviceListToEveryPage();
    void textFromPage_data();
    void textFromPage();
    void ignoredFrames_data();
    void ignoredFrames();
    void handshakeWithoutKeyIsClosed();
    void conversationsAreCapped();
    void shareOfOneAddress();
    void closeWebSocketsEndsAll();

private:
    QTemporaryDir home;
    std::unique_ptr<Service> service;
};

void TestWebChat::initTestCase() {
    QVERIFY(home.isValid());
    initSettings(home);
    // Set once for all tests, as none of them changes it: the pages connect without a token, and a
    // closed service would turn "/wss" away.
    setOpenWebService(true);
}

void TestWebChat::init() {
    service = std::make_unique<Service>();
}

void TestWebChat::cleanup() {
    service.reset();
    // Shutting down the service must end every conversation; one left over would also count
    // against the cap in the next test.
    QCOMPARE(openWebSocketConversations(), 0);
}

void TestWebChat::connectSendsDeviceListToEveryPage() {
    WebPage first(service->http->port(), wss, host);
    QVERIFY(first.ok);
    QCOMPARE(first.next(), noDevices);
    WebPage second(service->http->port(), wss, host);
    QVERIFY(second.ok);
    QCOMPARE(second.next(), noDevices);
    // The connect of the second page sends the list to the first page again, so the first reads it
    // twice in all.
    QCOMPARE(first.next(), noDevices);
}

void TestWebChat::textFromPage_data() {
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("shownAs");
    QTest::addColumn<QString>("message");
    QTest::newRow("to every device")
        << QByteArray("{\"cmd\":1,\"message\":\"hi\",\"selectedDevice\":\"\",\"isClip\":false,"
                      "\"isLeft\":false,\"devName\":\"x\",\"devType\":0,\"messageType\":0}")
        << QStringLiteral("全部设备 <- 127.0.0.1") << "hi";
    // No device is connected, so the chosen address is unknown and the text is shown as sent to
    // all devices. isClip is true here, and the message is still shown the same way.
    QTest::newRow("to a device gone offline")
        << QStringLiteral(
               "{\"cmd\":1,\"message\":\"你好\",\"selectedDevice\":\"10.0.0.9:5856\",\"isClip\":true}")
               .toUtf8()
        << QStringLiteral("全部设备 <- 127.0.0.1") << QStringLiteral("你好");
    // Markup has to reach the window signal as plain characters, unchanged. A missing isClip is
    // accepted.
    QTest::newRow("without isClip") << QByteArray("{\"cmd\":1,\"message\":\"<b>no markup</b>\"}")
                                    << QStringLiteral("全部设备 <- 127.0.0.1") << "<b>no markup</b>";
    // An empty message is not dropped; it is still shown.
    QTest::newRow("empty text") << QByteArray("{\"cmd\":1,\"message\":\"\"}")
                                << QStringLiteral("全部设备 <- 127.0.0.1") << QString();
}

void TestWebChat::textFromPage() {
    QFETCH(QByteArray, frame);
    QFETCH(QString, shownAs);
    QFETCH(QString, message);
    QSignalSpy shown(&window(), &QuillmarWindowSignals::sigNewMessage);
    WebPage page(service->http->port(), wss, host);
    QVERIFY(page.ok);
    // The list sent on connect has to be read first, or it would be taken for an answer to the
    // text further down.
    QCOMPARE(page.next(), noDevices);
    page.sendText(frame);
    QTRY_COMPARE(shown.count(), 1);
    const Device device = shown.at(0).at(0).value<Device>();
    QCOMPARE(device.getDevName(), shownAs);
    QCOMPARE(device.getDevMode(), 2);
    QCOMPARE(shown.at(0).at(1).toString(), message);
    QCOMPARE(shown.at(0).at(2).toBool(), false);
    // The page shows its own text: nothing comes back to it.
    QVERIFY(page.next(200).isNull());
}

// None of these frames may produce a reply or a message in the window: unhandled commands, an
// object without cmd, text that is not JSON, and JSON that is not an object.
void TestWebChat::ignoredFrames_data() {
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("ping") << QByteArray("{\"cmd\":5}");
    QTest::newRow("drawing") << QByteArray("{\"cmd\":4,\"points\":[1,2]}");
    QTest::newRow("no cmd") << QByteArray("{\"message\":\"x\"}");
    QTest::newRow("not json") << QByteArray("hello");
    QTest::newRow("json array") << QByteArray("[1]");
}

void TestWebChat::ignoredFrames() {
    QFETCH(QByteArray, frame);
    QSignalSpy shown(&window(), &QuillmarWindowSignals::sigNewMessage);
    WebPage page(service->http->port(), wss, host);
    QVERIFY(page.ok);
    QCOMPARE(page.next(), noDevices);
    page.sendText(frame);
    // Waiting here also gives the frame time to be handled, so that the count of 0 in the next
    // check means something.
    QVERIFY(page.next(300).isNull());
    QCOMPARE(shown.count(), 0);
    // The conversation goes on.
    page.sendText("{\"cmd\":1,\"message\":\"after\"}");
    QTRY_COMPARE(shown.count(), 1);
}

void TestWebChat::handshakeWithoutKeyIsClosed() {
    // A raw connection sends the upgrade without Sec-WebSocket-Key.
    RawConnection connection(service->http->port());
    connection.send(
        "GET /wss HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n");
    QCOMPARE(connection.readAll(5000), QByteArray());
    // Empty data alone could also mean a silent, open connection. This check makes sure that the
    // read ended because the server closed it.
    QVERIFY(!connection.timedOut);
    QCOMPARE(openWebSocketConversations(), 0);
}

void TestWebChat::conversationsAreCapped() {
    // Each address holds its share; together they hold every place.
    const std::vector<const char *> addresses{"127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14"};
    std::vector<std::unique_ptr<WebPage>> pages;
    for (const char *from : addresses) {
        for (int i = 0; i < maxWebSocketConversationsPerAddress; ++i) {
            pages.push_back(std::make_unique<WebPage>(service->http->port(), wss, host, from));
            QVERIFY(pages.back()->ok);
        }
    }
    QVERIFY(waitForConversations(maxWebSocketConversations));
    const HttpAnswer refused(exchange(service->http->port(),
                                      get(wss, "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"), 10000,
                                      "127.0.0.15"));
    QCOMPARE(refused.statusLine, QByteArray("HTTP/1.1 503 Service Unavailable"));
    // A page that leaves makes room for the next.
    pages.front().reset();
    QVERIFY(waitForConversations(maxWebSocketConversations - 1));
    WebPage again(service->http->port(), wss, host, "127.0.0.15");
    QVERIFY(again.ok);
}

void TestWebChat::shareOfOneAddress() {
    std::vector<std::unique_ptr<WebPage>> pages;
    for (int i = 0; i < maxWebSocketConversationsPerAddress; ++i) {
        pages.push_back(std::make_unique<WebPage>(service->http->port(), wss, host));
        QVERIFY(pages.back()->ok);
    }
    QVERIFY(waitForConversations(maxWebSocketConversationsPerAddress));
    WebPage third(service->http->port(), wss, host);
    QVERIFY(third.answer.startsWith("HTTP/1.1 503 Service Unavailable\r\n"));
    WebPage elsewhere(service->http->port(), wss, host, "127.0.0.21");
    QVERIFY(elsewhere.ok);
    pages.front().reset();
    QVERIFY(waitForConversations(maxWebSocketConversationsPerAddress));
    WebPage again(service->http->port(), wss, host);
    QVERIFY(again.ok);
}

void TestWebChat::closeWebSocketsEndsAll() {
    // The device lists of both connects, so that only the close is left to read. The second page opens
    // only once the first has its list: then the first is listed and surely gets the second's list too.
    WebPage a(service->http->port(), wss, host);
    QVERIFY(a.ok);
    QCOMPARE(a.next(), noDevices);
    WebPage b(service->http->port(), wss, host);
    QVERIFY(b.ok);
    // Both conversations must be registered before closeWebSockets(), so that the close has both
    // to end.
    QVERIFY(waitForConversations(2));
    QCOMPARE(a.next(), noDevices);
    QCOMPARE(b.next(), noDevices);
    LHttpServer::closeWebSockets();
    QVERIFY(waitForConversations(0));
    QVERIFY(a.connection.closedByServer());
    QVERIFY(b.connection.closedByServer());
}

// The application object made here provides the event loop that QTRY_COMPARE and qWait() run while
// they wait.
QTEST_GUILESS_MAIN(TestWebChat)
#include "tst_webchat.moc"
