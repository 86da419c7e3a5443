/*
 * Drives TCPClient over real loopback connections and fixes what its calls return on data, end of
 * stream, failure and closing. Most tests wrap one end of a Pair in a client and act as the remote
 * side through the other end. Where a call has to block, it runs in a second thread through
 * BlockingCall while the test thread closes, shuts down or sends signals. The client does not
 * close its descriptor when destroyed, so the tests call close themselves.
 */
#include "core/tcpclient.h"

#include "support/blockingcall.h"
#include "support/interruptingsignal.h"
#include "support/loopbacksockets.h"

#include <QElapsedTimer>
#include <QTest>
#include <csignal>
#include <thread>

using LoopbackSockets::Pair;

class TestTCPClient : public QObject {
    Q_OBJECT

private slots:
    void readGivesUnsignedBytes();
    void sendOneChar();
    void recvoOfZero();
    void recvoPeerClosesEarly();
    void recvoCollectsPieces();
    void skip_data();
    void skip();
    void closeTwice();
    void destroyingLeavesConnectionOpen();
    void connectRefused();
    void connectAndRemoteIp();
    void connectBadAddress();
    void closeFromAnotherThreadEndsReceive_data();
    void closeFromAnotherThreadEndsReceive();
    void shutdownEndsReceiveKeepsDescriptor();
    void oneReaderOneWriter();
    void sendToGonePeerDoesNotKill();
    void interruptedReceiveIsRetried();
    void receiveTimeout();
    void timeoutsOnClosedClient();
};

void TestTCPClient::readGivesUnsignedBytes() {
    Pair pair;
    QVERIFY(pair.isValid());
    TCPClient client(pair.client);
    QVERIFY(LoopbackSockets::sendAll(pair.peer, QByteArray::fromHex("ff00")));
    // The byte 0xff must come back as 255. As a signed char it would be -1, which is what read
    // gives at the end of the stream.
    QCOMPARE(client.read(), 255);
    QCOMPARE(client.read(), 0);
    pair.closePeer();
    QCOMPARE(client.read(), -1);
    client.close();
}

void TestTCPClient::sendOneChar() {
    Pair pair;
    TCPClient client(pair.client);
    QCOMPARE(client.send('\xC8'), 1);
    QCOMPARE(client.send("xyz", 3), 3);
    // The hex escape stops at 'x', which is no hex digit, so the literal is the four bytes sent by
    // the two calls above.
    QCOMPARE(LoopbackSockets::receive(pair.peer, 4), QByteArray("\xC8xyz"));
    client.close();
}

void TestTCPClient::recvoOfZero() {
    Pair pair;
    TCPClient client(pair.client);
    char buffer[4];
    QVERIFY(LoopbackSockets::sendAll(pair.peer, "A"));
    QCOMPARE(client.recvo(buffer, size_t{0}), 0);
    // The waiting byte is still there: a request for zero bytes must neither block nor consume
    // anything.
    QCOMPARE(client.read(), int('A'));
    client.close();
}

void TestTCPClient::recvoPeerClosesEarly() {
    Pair pair;
    TCPClient client(pair.client);
    char buffer[8];
    QVERIFY(LoopbackSockets::sendAll(pair.peer, "abc"));
    pair.closePeer();
    // recvo delivers the full count or reports none: 3 of 8 bytes arrived before the end, and the
    // result is 0, not 3.
    QCOMPARE(client.recvo(buffer, size_t{8}), 0);
    client.close();
}

void TestTCPClient::recvoCollectsPieces() {
    Pair pair;
    TCPClient client(pair.client);
    std::thread sender([&pair] {
        for (const char *piece : {"01", "234", "5", "6789"}) {
            LoopbackSockets::sendAll(pair.peer, piece);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    char buffer[12] = {};
    // The four bytes are "01" and the first two of "234", so recvo has to stop in the middle of a
    // piece and leave the "4" for the next call.
    QCOMPARE(client.recvo(buffer, size_t{4}), 4);
    // The second argument is the offset in the buffer: six bytes go to positions 4 to 9 behind the
    // first four.
    QCOMPARE(client.recvo(buffer, 4, size_t{6}, 0), 6);
    sender.join();
    QCOMPARE(QByteArray(buffer, 10), QByteArray("0123456789"));
    client.close();
}

void TestTCPClient::skip_data() {
    QTest::addColumn<int>("sent");
    QTest::addColumn<bool>("peerCloses");
    QTest::addColumn<long long>("requested");
    QTest::addColumn<long long>("skipped");
    QTest::addColumn<int>("nextByte");
    QTest::newRow("peer closes first") << 2500 << true << 3000LL << 2500LL << -1;
    QTest::newRow("nothing asked") << 10 << false << 0LL << 0LL << 0;
    QTest::newRow("negative") << 10 << false << -4LL << 0LL << 0;
    // The byte at index i is i % 251, so after skipping 2048 bytes the next one is 2048 - 8 * 251
    // = 40.
    QTest::newRow("leaves the rest") << 2049 << false << 2048LL << 2048LL << 2048 % 251;
}

void TestTCPClient::skip() {
    QFETCH(int, sent);
    QFETCH(bool, peerCloses);
    QFETCH(long long, requested);
    QFETCH(long long, skipped);
    QFETCH(int, nextByte);
    Pair pair;
    TCPClient client(pair.client);
    QByteArray bytes;
    // 251 shares no factor with powers of two, so a skip that is off by a whole chunk, say 1024
    // bytes, lands on a different value.
    for (int i = 0; i < sent; ++i)
        bytes.append(static_cast<char>(i % 251));
    QVERIFY(LoopbackSockets::sendAll(pair.peer, bytes));
    if (peerCloses)
        pair.closePeer();
    QCOMPARE(client.skip(requested), skipped);
    QCOMPARE(client.read(), nextByte);
    client.close();
}

void TestTCPClient::closeTwice() {
    Pair pair;
    TCPClient client(pair.client);
    QCOMPARE(client.close(), 0);
    QCOMPARE(client.getFd(), -1);
    QVERIFY(LoopbackSockets::seesClose(pair.peer, 2000));
    QCOMPARE(client.close(), -1);
    QCOMPARE(client.send("x", 1), -1);
    QCOMPARE(client.read(), -1);
}

// The client does not own the connection in the sense of closing it on destruction. Code that
// drops a client without close keeps the descriptor open, and a second client can carry on with
// the same number.
void TestTCPClient::destroyingLeavesConnectionOpen() {
    Pair pair;
    {
        TCPClient client(pair.client);
        QCOMPARE(client.send("hi", 2), 2);
    }
    QVERIFY(!LoopbackSockets::seesClose(pair.peer, 200));
    QCOMPARE(LoopbackSockets::receive(pair.peer, 2), QByteArray("hi"));
    TCPClient again(pair.client);
    QCOMPARE(again.send("!", 1), 1);
    QCOMPARE(LoopbackSockets::receive(pair.peer, 1), QByteArray("!"));
    again.close();
}

void TestTCPClient::connectRefused() {
    const int port = LoopbackSockets::freePort();
    TCPClient client(QStringLiteral("127.0.0.1"), port);
    QCOMPARE(client.getFd(), -1);
    QVERIFY(!client.connect());
    QVERIFY(!client.isConnected());
    // The socket is created by connect, not by the constructor, and it outlives a failed attempt.
    // Without the close below, each refused connection would leak a descriptor.
    const int fd = client.getFd();
    QVERIFY(fd >= 0);
    QCOMPARE(client.close(), 0);
    QVERIFY(!LoopbackSockets::isOpenDescriptor(fd));
}

void TestTCPClient::connectAndRemoteIp() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is zero, so the system picks a free one; getsockname then writes the chosen
    // port back into addr for the client to use.
    QCOMPARE(::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    QCOMPARE(::listen(listener, 1), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);

    TCPClient client(QStringLiteral("127.0.0.1"), ntohs(addr.sin_port));
    // This succeeds before accept is called, because the kernel completes the handshake for a
    // listening socket and queues the connection.
    QVERIFY(client.connect());
    QVERIFY(client.isConnected());
    QCOMPARE(client.getRemoteIP(), QStringLiteral("127.0.0.1"));
    const int accepted = ::accept(listener, nullptr, nullptr);
    QVERIFY(accepted >= 0);
    QCOMPARE(client.send("ping", 4), 4);
    QCOMPARE(LoopbackSockets::receive(accepted, 4), QByteArray("ping"));
    client.close();
    QCOMPARE(client.getRemoteIP(), QString());
    ::close(accepted);
    ::close(listener);
}

void TestTCPClient::connectBadAddress() {
    TCPClient client(QStringLiteral("not-an-address"), 80);
    QVERIFY(!client.connect());
    client.close();
    // 70000 does not fit in the 16 bits of a port. Cut down silently it would be 4464, and the
    // client would try the wrong port.
    TCPClient badPort(QStringLiteral("127.0.0.1"), 70000);
    QVERIFY(!badPort.connect());
    badPort.close();
}

void TestTCPClient::closeFromAnotherThreadEndsReceive_data() {
    QTest::addColumn<QString>("call");
    QTest::newRow("recv") << "recv";
    QTest::newRow("read") << "read";
    QTest::newRow("recvo") << "recvo";
}

void TestTCPClient::closeFromAnotherThreadEndsReceive() {
    QFETCH(QString, call);
    Pair pair;
    TCPClient client(pair.client);
    BlockingCall<int> blocked([&client, call] {
        char buffer[16];
        if (call == "recv")
            return client.recv(buffer, sizeof buffer);
        if (call == "read")
            return client.read();
        return client.recvo(buffer, sizeof buffer);
    });
    QVERIFY(blocked.isRunning());
    QCOMPARE(client.close(), 0);
    const bool ended = blocked.finishesWithin(3000);
    // If the close did not wake the receiver, closing the peer does, so the test can fail at the
    // next line instead of leaving a thread blocked.
    if (!ended)
        pair.closePeer();
    QVERIFY(ended);
    // A close, not the peer: reported as a failure.
    QCOMPARE(blocked.result(), -1);
    QVERIFY(LoopbackSockets::seesClose(pair.peer, 2000));
}

void TestTCPClient::shutdownEndsReceiveKeepsDescriptor() {
    Pair pair;
    TCPClient client(pair.client);
    BlockingCall<int> blocked([&client] {
        char buffer[16];
        return client.recv(buffer, sizeof buffer);
    });
    client.shutdown();
    const bool ended = blocked.finishesWithin(3000);
    if (!ended)
        pair.closePeer();
    QVERIFY(ended);
    // After a shutdown the call may end as end of stream (0) or as a failure (-1); only close
    // promises -1.
    QVERIFY(blocked.result() <= 0);
    QCOMPARE(client.getFd(), pair.client);
    QVERIFY(LoopbackSockets::seesClose(pair.peer, 2000));
    QCOMPARE(client.close(), 0);
}

void TestTCPClient::oneReaderOneWriter() {
    // The stream sender writes chunks while its cancel listener reads.
    Pair pair;
    TCPClient client(pair.client);
    // 8 MiB each way is more than loopback buffers usually hold, so sending and receiving on the
    // one client really overlap.
    constexpr int total = 8 * 1024 * 1024;
    // The seeds keep the two directions apart: at index 0 one stream holds 1 and the other 3, so
    // mixed-up data would show.
    auto pattern = [](int i, int seed) { return static_cast<char>((i * 7 + seed) & 0xFF); };
    QByteArray out(total, Qt::Uninitialized);
    for (int i = 0; i < total; ++i)
        out[i] = pattern(i, 1);
    QByteArray in(total, Qt::Uninitialized);
    for (int i = 0; i < total; ++i)
        in[i] = pattern(i, 3);

    std::atomic<int> sent{0};
    std::thread writer([&] {
        int done = 0;
        while (done < total) {
            // A send may take fewer bytes than offered, so the loop moves on by the number
            // returned, not by the chunk size.
            const int n = client.send(out.constData() + done, std::min(65536, total - done));
            if (n <= 0)
                break;
            done += n;
        }
        sent = done;
    });
    QByteArray readBack(total, '\0');
    std::atomic<int> received{0};
    std::thread reader([&] { received = client.recvo(readBack.data(), static_cast<size_t>(total)); });
    // The far side echoes nothing: it reads one stream and writes the other.
    QByteArray peerGot;
    std::thread peerReader([&] { peerGot = LoopbackSockets::receive(pair.peer, total, 10000); });
    QVERIFY(LoopbackSockets::sendAll(pair.peer, in));
    writer.join();
    reader.join();
    peerReader.join();
    QCOMPARE(sent.load(), total);
    QCOMPARE(received.load(), total);
    QVERIFY(peerGot == out);
    QVERIFY(readBack == in);
    client.close();
}

void TestTCPClient::sendToGonePeerDoesNotKill() {
    // With the default action, SIGPIPE would end the whole test process, so reaching the
    // comparison at all shows that send keeps the signal away.
    const auto previous = std::signal(SIGPIPE, SIG_DFL);
    Pair pair;
    TCPClient client(pair.client);
    pair.closePeer();
    const QByteArray chunk(4096, 'x');
    int result = 0;
    // The first sends can still succeed, since the kernel accepts data until the peer's reset
    // arrives. Up to 200 tries, 2 ms apart, give it at least 400 ms.
    for (int i = 0; i < 200 && result >= 0; ++i) {
        result = client.send(chunk.constData(), static_cast<int>(chunk.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Restored before the comparison, because QCOMPARE leaves the slot on failure.
    std::signal(SIGPIPE, previous);
    QCOMPARE(result, -1);
    client.close();
}

void TestTCPClient::interruptedReceiveIsRetried() {
    InterruptingSignal signal;
    Pair pair;
    TCPClient client(pair.client);
    BlockingCall<int> blocked([&client] {
        char buffer[6];
        // Count and content are folded into one number: 6 only if both are right, and -2 for the
        // rest, which differs from the client's own -1.
        return client.recvo(buffer, sizeof buffer) == 6 && QByteArray(buffer, 6) == "abcdef" ? 6 : -2;
    });
    signal.interrupt(blocked.threadId(), 5);
    // Still waiting: the interrupted call was resumed, not reported.
    QVERIFY(blocked.isRunning());
    // Makes sure the signals really arrived; otherwise the test would pass without having
    // interrupted anything.
    QVERIFY(InterruptingSignal::deliveredCount() >= 5);
    // Half the data comes before the next signals, so the bytes already collected must survive an
    // interruption too.
    QVERIFY(LoopbackSockets::sendAll(pair.peer, "abc"));
    signal.interrupt(blocked.threadId(), 2);
    QVERIFY(LoopbackSockets::sendAll(pair.peer, "def"));
    const bool ended = blocked.finishesWithin(3000);
    if (!ended)
        pair.closePeer();
    QVERIFY(ended);
    QCOMPARE(blocked.result(), 6);
    client.close();
}

void TestTCPClient::receiveTimeout() {
    Pair pair;
    TCPClient client(pair.client);
    QVERIFY(client.setReceiveTimeout(100));
    QVERIFY(client.setSendTimeout(100));
    char buffer[4];
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(client.recv(buffer, sizeof buffer), -1);
    // The lower bound is 80 and not 100 to allow for coarse timers; the upper one only catches a
    // timeout that has no effect.
    QVERIFY(timer.elapsed() >= 80);
    QVERIFY(timer.elapsed() < 3000);
    // A timeout gives the same -1 as end of stream or a closed client, so the result alone does
    // not tell them apart. The connection stays usable, as the "ok" below shows.
    QCOMPARE(client.read(), -1);
    QVERIFY(client.setReceiveTimeout(0));
    QVERIFY(LoopbackSockets::sendAll(pair.peer, "ok"));
    QCOMPARE(client.recvo(buffer, size_t{2}), 2);
    client.close();
}

// This client never called connect and has no descriptor: the setters report failure, shutdown
// does nothing harmful, and close gives -1 as it does on a second call.
void TestTCPClient::timeoutsOnClosedClient() {
    TCPClient client(QStringLiteral("127.0.0.1"), 1);
    QVERIFY(!client.setReceiveTimeout(10));
    QVERIFY(!client.setSendTimeout(10));
    client.shutdown();
    QCOMPARE(client.close(), -1);
}

QTEST_APPLESS_MAIN(TestTCPClient)
#include "tst_tcpclient.moc"
