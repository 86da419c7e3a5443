// WebSocket conversations against Qt's own client (QWebSocket) and with raw
// frames for the protocol rules, over real loopback connections.
#include "core/stalltimeout.h"
#include "http/httplimits.h"
#include "http/httpserver.h"
#include "http/lwebsocketserver.h"
#include "http/request.h"
#include "http/response.h"
#include "support/loopbackhttp.h"

#include <QMutex>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>
#include <atomic>

namespace {

// Guards the pointer and also the use of the object behind it. A thread that pushes keeps the lock
// while it sends, so the handler cannot destroy the conversation under it.
QMutex conversationMutex;
LWebSocketServer *conversation = nullptr; // the open one, for pushes from the test thread
// Raised as the handler's last step, so a test that sees the new value knows that endedClosed has
// been set.
std::atomic<int> ended{0};
std::atomic<bool> endedClosed{false};

// Echoes every message; "size:N" answers with N bytes; ends on the first empty result.
void echoHandler(Request *request, Response *response) {
    // The handler owns the conversation and others only borrow the pointer published below.
    auto ws = std::make_unique<LWebSocketServer>(request, response);
    {
        QMutexLocker lock(&conversationMutex);
        conversation = ws.get();
    }
    for (;;) {
        // Blocks until a message arrives or the conversation ends. The lock is not held here,
        // otherwise no other thread could push or close meanwhile.
        const QByteArray message = ws->readFrame();
        // An empty result stands for the end, but an empty text message looks the same, so that
        // ends the conversation too.
        if (message.isEmpty())
            break;
        // "size:126" answers with 126 bytes. A number that cannot be read gives 0 and thus an
        // empty message.
        if (message.startsWith("size:"))
            ws->sendString(QByteArray(message.mid(5).toInt(), 'x'));
        else
            ws->sendString(message);
    }
    {
        // Waits for a push in progress and then withdraws the pointer. This must come before ws is
        // destroyed at the end of the function.
        QMutexLocker lock(&conversationMutex);
        conversation = nullptr;
    }
    // Read before the handler's own close(), so that it tells whether the conversation had already
    // been closed by then.
    endedClosed = ws->isClosed();
    ws->close();
    ++ended;
}

// -1 means not measured yet; timeoutsOfAConversation waits for the send value to change.
std::atomic<int> receiveTimeoutMs{-1};
std::atomic<int> sendTimeoutMs{-1};

// Gives a socket time-out in milliseconds: 2 s and 500000 µs make 2500. 0 means that the socket
// waits without limit, and -1 that the option could not be read.
int timeoutOf(int fd, int option) {
    timeval tv{};
    socklen_t len = sizeof tv;
    if (getsockopt(fd, SOL_SOCKET, option, &tv, &len) != 0)
        return -1;
    return int(tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

// Records the socket's time-outs once the conversation has taken over.
void optionsHandler(Request *request, Response *response) {
    // Must be read before the LWebSocketServer is created, since that is what replaces the
    // time-outs used for the request head.
    const int before = timeoutOf(request->getTcpClient()->getFd(), SO_RCVTIMEO);
    LWebSocketServer ws(request, response);
    const int after = timeoutOf(request->getTcpClient()->getFd(), SO_RCVTIMEO);
    // -2: the head was read without its time-out.
    receiveTimeoutMs = before == StallTimeout::ms() ? after : -2;
    // Stored after the receive value, so a test that sees this one set can rely on the other.
    sendTimeoutMs = timeoutOf(request->getTcpClient()->getFd(), SO_SNDTIMEO);
    // Keeps the conversation open until the client goes away.
    ws.readFrame();
}

// Sends from the test thread into the open conversation. The result is false without a
// conversation or when fewer bytes were sent than asked for.
bool push(const QByteArray &text) {
    QMutexLocker lock(&conversationMutex);
    return conversation != nullptr && conversation->sendString(text) == text.size();
}

// Waits up to about 5 s (500 times 10 ms) for a conversation to open or to end. The lock is
// released before each pause so that the handler can change the pointer, and qWait keeps a Qt
// client's events running.
bool waitForConversation(bool open) {
    for (int i = 0; i < 500; ++i) {
        {
            QMutexLocker lock(&conversationMutex);
            if ((conversation != nullptr) == open)
                return true;
        }
        QTest::qWait(10);
    }
    return false;
}

// Builds a masked frame as a client must send it. first is the complete first byte, for example
// 0x81 for a final text frame. A positive announced puts a length in the header that differs from
// the payload, so a test can send a header alone.
QByteArray clientFrame(int first, const QByteArray &payload, qint64 announced = -1) {
    const qint64 n = announced < 0 ? payload.size() : announced;
    QByteArray frame;
    frame.append(char(first));
    if (n < 126) {
        frame.append(char(0x80 | n));
    } else if (n < 65536) {
        // 126 in the length field announces two length bytes, high byte first: 40000 is 0x9C40 and
        // goes out as 9C 40.
        frame.append(char(0x80 | 126));
        frame.append(char(n >> 8));
        frame.append(char(n & 0xFF));
    } else {
        // 127 announces eight length bytes, written from the highest to the lowest by the loop
        // below.
        frame.append(char(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((quint64(n) >> shift) & 0xFF));
    }
    const char key[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(key, 4);
    // Each byte is XORed with one of the four key bytes in turn: 'h' (0x68) with 0x12 gives 0x7A.
    // The key is constant, so a failing frame can be reproduced.
    for (int i = 0; i < payload.size(); ++i)
        frame.append(char(payload.at(i) ^ key[i % 4]));
    return frame;
}

QByteArray text(const QByteArray &payload) {
    return clientFrame(0x81, payload);
}

} // namespace

// Each test gets a new server with the echo handler. The qtClient tests check against an
// independent implementation, the raw ones send bytes that a proper client would not.
class TestWebSocket : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void qtClientTextBothWays();
    void qtClientPingPong();
    void qtClientClose();
    void qtClientLargeMessage();
    void closeFromAnotherThread();
    void rawRulesEndConversation_data();
    void rawRulesEndConversation();
    void rawPingAnsweredThenMessage();
    void rawPongSkipped();
    void rawCloseAnswered();
    void rawExtendedLengths();
    void rawMessageInManySegments();
    void rawFragmentedMessage();
    void rawFragmentedOverLimit();
    void serverFrameHeaders_data();
    void serverFrameHeaders();
    void stalledReaderFailsSend();
    void timeoutsOfAConversation();

private:
    bool handshake(RawConnection &connection);
    bool openQtClient(QWebSocket &client);
    std::unique_ptr<HttpServer> server;
    // Built on *server, so it must be released first.
    std::unique_ptr<LoopbackHttp> http;
};

void TestWebSocket::init() {
    server = std::make_unique<HttpServer>();
    server->addPath(QStringLiteral("/wss"), echoHandler);
    server->addPath(QStringLiteral("/options"), optionsHandler);
    http = std::make_unique<LoopbackHttp>(*server);
    // The counter is global, so it is reset for the tests to be able to expect exactly 1.
    ended = 0;
}

void TestWebSocket::cleanup() {
    {
        QMutexLocker lock(&conversationMutex);
        // A test may finish, or fail, with its conversation still open. Closing it lets the
        // blocked readFrame return before the server is taken down.
        if (conversation != nullptr)
            conversation->close();
    }
    http.reset();
    server.reset();
}

// Reads exactly the length of the expected answer, so frame bytes that follow stay in the socket
// for the test. It then waits until echoHandler has published its pointer.
bool TestWebSocket::handshake(RawConnection &connection) {
    connection.send("GET /wss HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    const QByteArray expected =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
    return connection.readExactly(expected.size()) == expected && waitForConversation(true);
}

// Opens client on the conversation's path; true once it is connected.
bool TestWebSocket::openQtClient(QWebSocket &client) {
    // Created before open(), so the signal cannot be missed. wait() runs the event loop that the
    // client needs to connect.
    QSignalSpy connected(&client, &QWebSocket::connected);
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/wss").arg(http->port())));
    return connected.wait(5000);
}

void TestWebSocket::qtClientTextBothWays() {
    QWebSocket client;
    QSignalSpy received(&client, &QWebSocket::textMessageReceived);
    QVERIFY(openQtClient(client));
    client.sendTextMessage(QString::fromUtf8("hello \xE4\xB8\xAD"));
    QVERIFY(received.wait(5000));
    QCOMPARE(received.takeFirst().at(0).toString(), QString::fromUtf8("hello \xE4\xB8\xAD"));
    // A push from another thread, as the broadcasters do.
    QVERIFY(waitForConversation(true));
    // Sent while the worker is blocked in readFrame, so this also shows that sending does not wait
    // for a read to finish.
    QVERIFY(push("{\"cmd\":1}"));
    QVERIFY(received.wait(5000));
    QCOMPARE(received.takeFirst().at(0).toString(), QStringLiteral("{\"cmd\":1}"));
    client.close();
}

void TestWebSocket::qtClientPingPong() {
    QWebSocket client;
    QSignalSpy pong(&client, &QWebSocket::pong);
    QSignalSpy received(&client, &QWebSocket::textMessageReceived);
    QVERIFY(openQtClient(client));
    client.ping("p");
    QVERIFY(pong.wait(5000));
    // The signal carries the elapsed time first and the payload second, hence at(1).
    QCOMPARE(pong.takeFirst().at(1).toByteArray(), QByteArray("p"));
    // The echo of a later message shows that the ping was handled inside readFrame and did not end
    // the loop.
    client.sendTextMessage(QStringLiteral("after ping"));
    QVERIFY(received.wait(5000));
    QCOMPARE(received.takeFirst().at(0).toString(), QStringLiteral("after ping"));
}

void TestWebSocket::qtClientClose() {
    QWebSocket client;
    QSignalSpy disconnected(&client, &QWebSocket::disconnected);
    QVERIFY(openQtClient(client));
    QVERIFY(waitForConversation(true));
    client.close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("bye"));
    // wait() reacts to a new signal only, so the count is checked first in case the client has
    // already disconnected.
    QVERIFY(disconnected.count() > 0 || disconnected.wait(5000));
    QVERIFY(waitForConversation(false));
    // The pointer is withdrawn a few steps before the counter is raised, so the counter has to be
    // waited for separately.
    QTRY_COMPARE(ended.load(), 1);
    QVERIFY(endedClosed.load());
}

void TestWebSocket::qtClientLargeMessage() {
    QWebSocket client;
    // Raises the client's own limit well above 3 MiB, so that limit cannot be what fails the test.
    client.setMaxAllowedIncomingMessageSize(64 * 1024 * 1024);
    QSignalSpy received(&client, &QWebSocket::textMessageReceived);
    QVERIFY(openQtClient(client));
    QString big;
    big.reserve(3 * 1024 * 1024);
    // A running list of numbers instead of one repeated letter, so a lost, doubled or swapped
    // piece changes the text.
    for (int i = 0; big.size() < 3 * 1024 * 1024; ++i)
        big += QString::number(i) + QLatin1Char(',');
    client.sendTextMessage(big);
    QVERIFY(received.wait(20000));
    QCOMPARE(received.takeFirst().at(0).toString(), big);
}

void TestWebSocket::closeFromAnotherThread() {
    QWebSocket client;
    QSignalSpy disconnected(&client, &QWebSocket::disconnected);
    QVERIFY(openQtClient(client));
    QVERIFY(waitForConversation(true));
    {
        // Released at the end of the block, before the wait below, because the handler needs this
        // mutex to withdraw the pointer and finish.
        QMutexLocker lock(&conversationMutex);
        conversation->close();
        QVERIFY(conversation->isClosed());
        QCOMPARE(conversation->sendString("late"), -1);
    }
    // The blocked readFrame returns and the worker ends the conversation.
    QVERIFY(disconnected.wait(5000));
    QTRY_COMPARE(ended.load(), 1);
}

// Each frame breaks one rule or, in the last two rows, ends the conversation by being empty or
// incomplete.
void TestWebSocket::rawRulesEndConversation_data() {
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("RSV1 (compressed)") << clientFrame(0x81 | 0x40, "hello");
    QTest::newRow("RSV2") << clientFrame(0x81 | 0x20, "hello");
    QTest::newRow("RSV3") << clientFrame(0x81 | 0x10, "hello");
    // Only the header and key are sent. The announced length alone has to end the conversation.
    QTest::newRow("over the frame limit")
        << clientFrame(0x81, QByteArray(), HttpLimits::maxWebSocketFrameBytes + 1);
    QTest::newRow("over 2^31") << clientFrame(0x82, QByteArray(), qint64(1) << 31);
    QTest::newRow("64-bit top bit") << clientFrame(0x81, QByteArray(), qint64(1) << 63);
    // 0x09 is a ping without the final bit, and control frames must not be fragmented.
    QTest::newRow("fragmented ping") << clientFrame(0x09, "p");
    // Control frames may carry at most 125 bytes, so this is the smallest size that is refused.
    QTest::newRow("ping of 126 bytes") << clientFrame(0x89, QByteArray(126, 'p'));
    QTest::newRow("continuation without a message") << clientFrame(0x80, "x");
    QTest::newRow("reserved opcode 3") << clientFrame(0x83, "x");
    QTest::newRow("reserved control opcode 11") << clientFrame(0x8B, "x");
    QTest::newRow("empty text") << text(QByteArray());
    // The full frame has 2 header, 4 key and 3 payload bytes; the first four end after two bytes
    // of the key.
    QTest::newRow("cut in the key") << text("abc").left(4);
}

void TestWebSocket::rawRulesEndConversation() {
    QFETCH(QByteArray, frame);
    RawConnection connection(http->port());
    QVERIFY(handshake(connection));
    connection.send(frame);
    // A header with its key takes at least 6 bytes, so this applies to the cut frame only. Without
    // the end of the stream the server would go on waiting for the rest.
    if (frame.size() < 6)
        connection.shutdownWrite();
    // Ended without a close frame from the server and without waiting for a payload.
    QCOMPARE(connection.readAll(5000), QByteArray());
    // An empty result could also mean that nothing came within 5 s, so the time-out has to be
    // ruled out.
    QVERIFY(!connection.timedOut);
    QTRY_COMPARE(ended.load(), 1);
}

void TestWebSocket::rawPingAnsweredThenMessage() {
    RawConnection connection(http->port());
    QVERIFY(handshake(connection));
    // Both frames go out in one send, so the server must leave the second intact while it answers
    // the first.
    connection.send(clientFrame(0x89, "p") + text("hi"));
    // 0x8A is a final pong, followed by the length and the ping's payload. Server frames carry no
    // mask.
    QCOMPARE(connection.readExactly(3), QByteArray("\x8A\x01p", 3));
    QCOMPARE(connection.readExactly(4), QByteArray("\x81\x02hi", 4));
}

void TestWebSocket::rawPongSkipped() {
    RawConnection connection(http->port());
    QVERIFY(handshake(connection));
    connection.send(clientFrame(0x8A, "payload") + text("next"));
    // The echo is the first thing to arrive, so the pong was neither answered nor handed on as a
    // message.
    QCOMPARE(connection.readExactly(6), QByteArray("\x81\x04next", 6));
}

void TestWebSocket::rawCloseAnswered() {
    RawConnection connection(http->port());
    QVERIFY(handshake(connection));
    // 03 E8 is 1000, the status code for a normal closure.
    connection.send(clientFrame(0x88, QByteArray("\x03\xE8", 2)));
    // The reply is a close frame without a status. The explicit length is needed because a plain
    // literal would end at the zero byte.
    QCOMPARE(connection.readAll(5000), QByteArray("\x88\x00", 2));
    QTRY_COMPARE(ended.load(), 1);
    QVERIFY(endedClosed.load());
}

void TestWebSocket::rawExtendedLengths() {
    RawConnection connection(http->port());
    QVERIFY(handshake(connection));
    // 16-bit length with its top bit set.
    const QByteArray mid(40000, 'm');
    connection.send(text(mid));
    // 40000 is 9C 40. Both the parsing and the echo go wrong if the high byte is treated as a
    // signed char.
    QCOMPARE(connection.readExactly(4), QByteArray("\x81\x7E\x9C\x40", 4));
    QCOMPARE(connection.readExactly(mid.size()), mid);
}

void TestWebSocket::rawMessageInManySegments() {
    RawConnection connection(http->port());
    QVERIFY(handshake(connection));
    QByteArray big(70000, Qt::Uninitialized);
    for (int i = 0; i < big.size(); ++i)
        big[i] = char('a' + i % 23);
    const QByteArray frame = text(big);
    // The frame has 10 header, 4 key and 70000 payload bytes, so it leaves in 71 pieces whose
    // borders do not match any round buffer size.
    for (int i = 0; i < frame.size(); i += 997) {
        connection.send(frame.mid(i, 997));
        // i is a multiple of 997, so this is true for every twentieth piece.
        if (i % 20 == 0)
            QTest::qWait(1);
    }
    // 70000 is 0x11170, the last three bytes of the 64-bit length.
    QCOMPARE(connection.readExactly(10), QByteArray("\x81\x7F\x00\x00\x00\x00\x00\x01\x11\x70", 10));
    QCOMPARE(connection.readExactly(big.size()), big);
}

void TestWebSocket::rawFragmentedMessage() {
    RawConnection connection(http->port());
    QVERIFY(handshake(connection));
    // First fragment, a ping between the fragments, the last fragment.
    connection.send(clientFrame(0x01, "hel") + clientFrame(0x89, "q") + clientFrame(0x00, "l") +
                    clientFrame(0x80, "o"));
    // The pong comes before the message is complete, and the ping does not disturb the collected
    // fragments: "hel", "l" and "o" come back as one frame.
    QCOMPARE(connection.readExactly(3), QByteArray("\x8A\x01q", 3));
    QCOMPARE(connection.readExactly(7), QByteArray("\x81\x05hello", 7));
    // A new message inside an unfinished one ends the conversation.
    connection.send(clientFrame(0x01, "a") + text("b"));
    QCOMPARE(connection.readAll(5000), QByteArray());
}

void TestWebSocket::rawFragmentedOverLimit() {
    RawConnection connection(http->port());
    QVERIFY(handshake(connection));
    // One byte more than half, so each fragment is within the limit while the two together exceed
    // it.
    const QByteArray half(int(HttpLimits::maxWebSocketFrameBytes / 2) + 1, 'h');
    connection.send(clientFrame(0x01, half));
    // Only the header of the second fragment is sent, so the sum has to be refused from the
    // announced length, before a payload arrives.
    connection.send(clientFrame(0x80, QByteArray(), half.size()));
    QCOMPARE(connection.readAll(10000), QByteArray());
    QTRY_COMPARE(ended.load(), 1);
}

// Sizes on both sides of each change of the length form: 125 fits into the second byte, 126 and
// 65535 use two more bytes, 65536 uses eight.
void TestWebSocket::serverFrameHeaders_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("header");
    QTest::newRow("125") << 125 << QByteArray("\x81\x7D", 2);
    QTest::newRow("126") << 126 << QByteArray("\x81\x7E\x00\x7E", 4);
    QTest::newRow("65535") << 65535 << QByteArray("\x81\x7E\xFF\xFF", 4);
    QTest::newRow("65536") << 65536 << QByteArray("\x81\x7F\x00\x00\x00\x00\x00\x01\x00\x00", 10);
    QTest::newRow("0") << 0 << QByteArray("\x81\x00", 2);
}

void TestWebSocket::serverFrameHeaders() {
    QFETCH(int, size);
    QFETCH(QByteArray, header);
    RawConnection connection(http->port());
    QVERIFY(handshake(connection));
    // The "size:" request keeps the incoming frame small, so only the server's own header is under
    // test.
    connection.send(text("size:" + QByteArray::number(size)));
    QCOMPARE(connection.readExactly(header.size()), header);
    QCOMPARE(connection.readExactly(size), QByteArray(size, 'x'));
}

void TestWebSocket::stalledReaderFailsSend() {
    // A client that never reads: the send time-out fails the push and closes
    // the conversation instead of blocking the pushing thread for good.
    RawConnection connection(http->port());
    QVERIFY(handshake(connection));
    const QByteArray chunk(1024 * 1024, 'z');
    QElapsedTimer timer;
    timer.start();
    bool failed = false;
    // The first chunks may disappear into socket buffers. Once these are full a send blocks, and
    // the limit of 256 MiB ends the loop if none ever fails.
    for (int i = 0; i < 256 && !failed; ++i)
        failed = !push(chunk);
    QVERIFY(failed);
    // Allows for the pushes that succeeded before the one that ran into the time-out.
    QVERIFY(timer.elapsed() < HttpLimits::webSocketSendTimeoutMs * 4);
    // The handler itself did nothing to end the conversation; it comes to an end because the
    // failed send closed it and readFrame returned.
    QTRY_COMPARE_WITH_TIMEOUT(ended.load(), 1, 10000);
}

void TestWebSocket::timeoutsOfAConversation() {
    // None while the page is open (it may stay silent), a bound on every send.
    RawConnection connection(http->port());
    // Any key will do, since the handshake answer is not looked at.
    connection.send("GET /options HTTP/1.1\r\nSec-WebSocket-Key: x\r\n\r\n");
    QTRY_VERIFY(sendTimeoutMs.load() != -1);
    // 0 is a socket without a receive time-out. A -2 here would mean that the head had been read
    // with a time-out other than StallTimeout::ms().
    QCOMPARE(receiveTimeoutMs.load(), 0);
    QCOMPARE(sendTimeoutMs.load(), HttpLimits::webSocketSendTimeoutMs);
}

// QWebSocket needs an event loop but no display, so the QCoreApplication that this creates is
// enough.
QTEST_GUILESS_MAIN(TestWebSocket)
#include "websocket.moc"
