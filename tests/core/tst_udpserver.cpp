/*
 * Sends datagrams between UDPServer, UDPClient and plain sockets on loopback, and checks sizes,
 * closing, signals and refused arguments. One convention runs through the send and receive checks:
 * the byte count on success, which may be 0, and -1 on failure. Receiving happens directly when a
 * datagram has already been sent, and inside a BlockingCall thread where recv() has to wait or
 * might wrongly do so.
 */
#include "core/udpclient.h"
#include "core/udpserver.h"

#include "support/blockingcall.h"
#include "support/interruptingsignal.h"
#include "support/loopbacksockets.h"

#include <QTest>
#include <memory>
#include <netinet/in.h>

namespace {

struct BoundUdp {
    BoundUdp() {
        // The server binds while it is constructed, so isValid() right afterwards tells whether
        // the port was obtained. The pointer starts out null, so the first pass always runs; after
        // five failures it holds an invalid server, never null.
        for (int attempt = 0; attempt < 5 && !(server && server->isValid()); ++attempt) {
            port = LoopbackSockets::freePort(SOCK_DGRAM);
            server = std::make_unique<UDPServer>(port);
        }
    }
    int port = -1;
    std::unique_ptr<UDPServer> server;
};

} // namespace

class TestUDPServer : public QObject {
    Q_OBJECT

private slots:
    void receivesWithSender();
    void datagramSizes_data();
    void datagramSizes();
    void portTaken();
    void closeFromAnotherThreadEndsReceive();
    void interruptedReceiveIsRetried();
    void sendsToAddress();
    void refusesBadAddresses();
    void unboundClientStillSendsUnicast();
    void clientCloseTwice();
};

void TestUDPServer::receivesWithSender() {
    BoundUdp udp;
    QVERIFY(udp.server->isValid());
    UDPClient client(QStringLiteral("127.0.0.1"));
    QCOMPARE(client.sendto(QStringLiteral("127.0.0.1"), udp.port, "vemt", 4), 4);
    sockaddr_in from{};
    char buffer[64];
    // Safe to call on this thread, as the datagram was sent before. The buffer gets no terminating
    // NUL to rely on, so the comparison below passes the length 4 itself.
    QCOMPARE(udp.server->recv(&from, buffer, sizeof buffer), 4);
    QCOMPARE(QByteArray(buffer, 4), QByteArray("vemt"));
    QCOMPARE(UDPServer::ipOf(from), QStringLiteral("127.0.0.1"));
    // The system picks the client's port, so only its being set can be checked.
    QVERIFY(UDPServer::portOf(from) > 0);
}

void TestUDPServer::datagramSizes_data() {
    QTest::addColumn<int>("sent");
    QTest::addColumn<int>("bufferSize");
    QTest::addColumn<int>("result");
    QTest::newRow("fits exactly") << 50 << 50 << 50;
    // A datagram that does not fit is reported as -1 and not as a shortened success, so a caller
    // cannot mistake 50 of 51 bytes for a whole message.
    QTest::newRow("one byte too long") << 51 << 50 << -1;
    QTest::newRow("far too long") << 6000 << 4096 << -1;
    // Zero is a valid result here and differs from the -1 of a failure or a closed server.
    QTest::newRow("empty datagram") << 0 << 50 << 0;
}

void TestUDPServer::datagramSizes() {
    QFETCH(int, sent);
    QFETCH(int, bufferSize);
    QFETCH(int, result);
    BoundUdp udp;
    QVERIFY(udp.server->isValid());
    UDPClient client(QStringLiteral("127.0.0.1"));
    QByteArray bytes;
    // The pattern runs from 0 to 127 and starts over, so byte 128 is 0 again. Shifted or missing
    // data shows up in the comparison.
    for (int i = 0; i < sent; ++i)
        bytes.append(static_cast<char>(i & 0x7F));
    QCOMPARE(client.sendto(QStringLiteral("127.0.0.1"), udp.port, bytes.constData(), sent), sent);
    // Queued behind the first datagram before anything is read, to show later that leftovers do
    // not leak into the next receive.
    QCOMPARE(client.sendto(QStringLiteral("127.0.0.1"), udp.port, "next", 4), 4);
    // One byte more than recv() is told about serves as a guard. With a size of 50 it sits at
    // index 50, where an overrun by the 51-byte datagram would write the value 50 over the '#'.
    std::vector<char> buffer(static_cast<size_t>(bufferSize) + 1, '#');
    sockaddr_in from{};
    QCOMPARE(udp.server->recv(&from, buffer.data(), static_cast<size_t>(bufferSize)), result);
    // An over-long datagram leaves its first bytes and nothing past the buffer.
    const int kept = std::min(sent, bufferSize);
    QCOMPARE(QByteArray(buffer.data(), kept), bytes.left(kept));
    QCOMPARE(buffer.back(), '#');
    // The rest of the long datagram is gone; the next one arrives whole.
    QCOMPARE(udp.server->recv(&from, buffer.data(), static_cast<size_t>(bufferSize)), 4);
    QCOMPARE(QByteArray(buffer.data(), 4), QByteArray("next"));
}

void TestUDPServer::portTaken() {
    BoundUdp udp;
    QVERIFY(udp.server->isValid());
    UDPServer second(udp.port);
    QVERIFY(!second.isValid());
    sockaddr_in from{};
    char buffer[8];
    // A receive on a server without its port must fail at once. Running it in a thread with a
    // limit of one second turns a wrongly blocking recv() into a failed check.
    BlockingCall<int> call([&] { return second.recv(&from, buffer, sizeof buffer); });
    QVERIFY(call.finishesWithin(1000));
    QCOMPARE(call.result(), -1);
    QCOMPARE(second.sendto(QStringLiteral("127.0.0.1"), udp.port, "x", 1), -1);
}

void TestUDPServer::closeFromAnotherThreadEndsReceive() {
    BoundUdp udp;
    QVERIFY(udp.server->isValid());
    UDPServer *server = udp.server.get();
    BlockingCall<int> blocked([server] {
        sockaddr_in from{};
        char buffer[64];
        return server->recv(&from, buffer, sizeof buffer);
    });
    QVERIFY(blocked.isRunning());
    server->close();
    const bool ended = blocked.finishesWithin(3000);
    if (!ended) {
        // If close() did not wake the receiver, a datagram may still do so and let the thread end
        // before the check fails.
        UDPClient("127.0.0.1").sendto(QStringLiteral("127.0.0.1"), udp.port, "x", 1);
        blocked.finishesWithin(3000);
    }
    QVERIFY(ended);
    QCOMPARE(blocked.result(), -1);
    QVERIFY(!server->isValid());
}

void TestUDPServer::interruptedReceiveIsRetried() {
    InterruptingSignal signal;
    BoundUdp udp;
    QVERIFY(udp.server->isValid());
    UDPServer *server = udp.server.get();
    BlockingCall<int> blocked([server] {
        sockaddr_in from{};
        char buffer[64];
        return server->recv(&from, buffer, sizeof buffer);
    });
    signal.interrupt(blocked.threadId(), 5);
    // Still waiting: the interrupted call was resumed, not reported.
    QVERIFY(blocked.isRunning());
    // Shows that the signals really hit the handler; otherwise a receiver that is still waiting
    // would prove nothing.
    QVERIFY(InterruptingSignal::deliveredCount() >= 5);
    UDPClient client(QStringLiteral("127.0.0.1"));
    client.sendto(QStringLiteral("127.0.0.1"), udp.port, "hello", 5);
    const bool ended = blocked.finishesWithin(3000);
    if (!ended) {
        server->close();
        blocked.finishesWithin(3000);
    }
    QVERIFY(ended);
    // The five bytes of "hello" also confirm the send above, whose own result is not checked.
    QCOMPARE(blocked.result(), 5);
}

void TestUDPServer::sendsToAddress() {
    BoundUdp udp;
    QVERIFY(udp.server->isValid());
    const int receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The port stays 0, so the kernel picks a free one at bind(), and getsockname() writes it back
    // into addr.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    QCOMPARE(::bind(receiver, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ::getsockname(receiver, reinterpret_cast<sockaddr *>(&addr), &len);
    // sendto() takes the port in host byte order, while addr holds it in network order.
    QCOMPARE(udp.server->sendto(QStringLiteral("127.0.0.1"), ntohs(addr.sin_port), "answer", 6), 6);
    QCOMPARE(LoopbackSockets::receive(receiver, 6), QByteArray("answer"));
    ::close(receiver);
}

void TestUDPServer::refusesBadAddresses() {
    BoundUdp udp;
    // 300 does not fit an IPv4 octet, which ends at 255.
    QCOMPARE(udp.server->sendto(QStringLiteral("300.1.1.1"), 4573, "x", 1), -1);
    QCOMPARE(udp.server->sendto(QStringLiteral("127.0.0.1"), -1, "x", 1), -1);
    UDPClient client(QStringLiteral("127.0.0.1"));
    QCOMPARE(client.sendto(QStringLiteral(""), 4573, "x", 1), -1);
    // A negative length must be refused before it reaches the system call, where it would turn
    // into a huge unsigned size.
    QCOMPARE(client.sendto(QStringLiteral("127.0.0.1"), 4573, "x", -1), -1);
}

void TestUDPServer::unboundClientStillSendsUnicast() {
    BoundUdp udp;
    QVERIFY(udp.server->isValid());
    // 192.0.2.1 (TEST-NET-1) is no local address: the bind fails.
    UDPClient client(QStringLiteral("192.0.2.1"));
    // A failed bind must leave the socket usable: an unbound UDP socket gets its source address
    // from the kernel when it sends.
    QCOMPARE(client.sendto(QStringLiteral("127.0.0.1"), udp.port, "u", 1), 1);
    sockaddr_in from{};
    char buffer[4];
    QCOMPARE(udp.server->recv(&from, buffer, sizeof buffer), 1);
}

void TestUDPServer::clientCloseTwice() {
    UDPClient client(QStringLiteral("127.0.0.1"));
    QCOMPARE(client.close(), 0);
    // Only the first close reports 0. The second finds nothing to close and gives -1, and a later
    // send is refused in the same way.
    QCOMPARE(client.close(), -1);
    QCOMPARE(client.sendto(QStringLiteral("127.0.0.1"), 4573, "x", 1), -1);
}

QTEST_APPLESS_MAIN(TestUDPServer)
#include "tst_udpserver.moc"
