/*
 * Exercises a TCP server over real loopback sockets: which peers accept() hands out, in what
 * order, and when it gives up with null. Every test takes its server from BoundServer and checks
 * the bind result before going on. Accept runs directly on the test thread when a connection is
 * already queued or the server is closed, and inside a BlockingCall thread when it has to block
 * first. Those blocking tests keep a second way to end the call, so a failure shows as a failed
 * check and not as a hang.
 */
#include "core/tcpserver.h"

#include "support/blockingcall.h"
#include "support/interruptingsignal.h"
#include "support/loopbacksockets.h"

#include <QTest>
#include <memory>
#include <sys/resource.h>
#include <thread>

namespace {

// A bound server on a free port; QSKIP-free: the caller checks bind().
struct BoundServer {
    // The port number is chosen before bind() claims it, so another process can take it in
    // between. Up to five fresh ports are tried; if none works, result stays different from 1 and
    // the caller's check fails.
    BoundServer() {
        for (int attempt = 0; attempt < 5 && result != 1; ++attempt) {
            port = LoopbackSockets::freePort();
            server = std::make_unique<TCPServer>(port);
            result = server->bind();
        }
    }
    int port = -1;
    int result = -1;
    std::unique_ptr<TCPServer> server;
};

// One accept: the peer's address, or "null" when accept gave up.
QString acceptedPeerIp(TCPServer *server) {
    // The text "null" stands in for a missing client, so a BlockingCall<QString> can carry both
    // outcomes and a failed comparison shows which one came.
    std::unique_ptr<TCPClient> client = server->accept();
    if (!client)
        return QStringLiteral("null");
    const QString ip = client->getRemoteIP();
    client->close();
    return ip;
}

} // namespace

class TestTCPServer : public QObject {
    Q_OBJECT

private slots:
    void acceptsBothFamilies_data();
    void acceptsBothFamilies();
    void ipv4BeforeIpv6();
    void closeFromAnotherThreadEndsAccept();
    void acceptAfterClose();
    void portTaken();
    void interruptedAcceptIsRetried();
    void acceptWaitsOutDescriptorShortage();
};

void TestTCPServer::acceptsBothFamilies_data() {
    QTest::addColumn<QString>("ip");
    QTest::newRow("IPv4") << "127.0.0.1";
    QTest::newRow("IPv6") << "::1";
}

void TestTCPServer::acceptsBothFamilies() {
    QFETCH(QString, ip);
    BoundServer bound;
    QCOMPARE(bound.result, 1);
    // The kernel completes the connection into the listen backlog, so connecting before accept()
    // works on one thread.
    const int peer = LoopbackSockets::connectTo(ip.toLatin1().constData(), bound.port);
    QVERIFY(peer >= 0);
    std::unique_ptr<TCPClient> client = bound.server->accept();
    QVERIFY(client);
    QVERIFY(client->isConnected());
    QCOMPARE(client->getRemoteIP(), ip);
    QCOMPARE(client->send("ok", 2), 2);
    QCOMPARE(LoopbackSockets::receive(peer, 2), QByteArray("ok"));
    client->close();
    ::close(peer);
}

// The IPv6 peer connects first, yet the IPv4 one is expected first. The order therefore comes from
// the server's own preference and not from arrival; both connections are queued before the first
// accept().
void TestTCPServer::ipv4BeforeIpv6() {
    BoundServer bound;
    QCOMPARE(bound.result, 1);
    const int peer6 = LoopbackSockets::connectTo("::1", bound.port);
    const int peer4 = LoopbackSockets::connectTo("127.0.0.1", bound.port);
    QVERIFY(peer6 >= 0 && peer4 >= 0);
    std::unique_ptr<TCPClient> first = bound.server->accept();
    std::unique_ptr<TCPClient> second = bound.server->accept();
    QVERIFY(first && second);
    QCOMPARE(first->getRemoteIP(), QStringLiteral("127.0.0.1"));
    QCOMPARE(second->getRemoteIP(), QStringLiteral("::1"));
    first->close();
    second->close();
    ::close(peer4);
    ::close(peer6);
}

void TestTCPServer::closeFromAnotherThreadEndsAccept() {
    BoundServer bound;
    QCOMPARE(bound.result, 1);
    TCPServer *server = bound.server.get();
    // The thread works on a raw pointer into bound, so bound must outlive the call; being declared
    // earlier, it is destroyed later.
    BlockingCall<bool> blocked([server] { return server->accept() == nullptr; });
    QVERIFY(blocked.isRunning());
    server->close();
    const bool ended = blocked.finishesWithin(3000);
    if (!ended) {
        // Release the thread before failing, so the test does not hang.
        ::close(LoopbackSockets::connectTo("127.0.0.1", bound.port));
        blocked.finishesWithin(3000);
    }
    QVERIFY(ended);
    QVERIFY(blocked.result());
    // The port is free again.
    QCOMPARE(LoopbackSockets::connectTo("127.0.0.1", bound.port), -1);
}

void TestTCPServer::acceptAfterClose() {
    BoundServer bound;
    QCOMPARE(bound.result, 1);
    bound.server->close();
    bound.server->close();
    // Called directly, so accept() has to return null at once on a closed server; closing twice
    // beforehand must do no harm.
    QVERIFY(!bound.server->accept());
    // Here bind() is never called, which must give null just as a closed server does.
    TCPServer neverBound(bound.port);
    QVERIFY(!neverBound.accept());
}

void TestTCPServer::portTaken() {
    BoundServer bound;
    QCOMPARE(bound.result, 1);
    TCPServer second(bound.port);
    QCOMPARE(second.bind(), -1);
    // The first one still serves.
    const int peer = LoopbackSockets::connectTo("127.0.0.1", bound.port);
    QVERIFY(peer >= 0);
    std::unique_ptr<TCPClient> client = bound.server->accept();
    QVERIFY(client);
    client->close();
    ::close(peer);
}

void TestTCPServer::interruptedAcceptIsRetried() {
    InterruptingSignal signal;
    BoundServer bound;
    QCOMPARE(bound.result, 1);
    TCPServer *server = bound.server.get();
    BlockingCall<QString> blocked([server] { return acceptedPeerIp(server); });
    signal.interrupt(blocked.threadId(), 5);
    // Still waiting: the interrupted call was resumed, not reported.
    QVERIFY(blocked.isRunning());
    // Without this count, a call that is still running would prove nothing, as the signals might
    // never have arrived.
    QVERIFY(InterruptingSignal::deliveredCount() >= 5);
    const int peer = LoopbackSockets::connectTo("127.0.0.1", bound.port);
    const bool ended = blocked.finishesWithin(3000);
    if (!ended) {
        server->close();
        blocked.finishesWithin(3000);
    }
    QVERIFY(ended);
    QCOMPARE(blocked.result(), QStringLiteral("127.0.0.1"));
    ::close(peer);
}

void TestTCPServer::acceptWaitsOutDescriptorShortage() {
    // Out of descriptors (EMFILE) is a passing shortage: the accept loop must
    // not end on it, or the TCP port would stop serving for good.
    BoundServer bound;
    QCOMPARE(bound.result, 1);
    TCPServer *server = bound.server.get();
    BlockingCall<QString> blocked([server] { return acceptedPeerIp(server); });
    // The far side's socket exists before the limit; connecting needs no new one.
    const int peer = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(bound.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rlimit original{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &original), 0);
    // dup() returns the lowest unused number, so every number below it is in use. If it gives 10,
    // then 0 to 9 are taken, and a limit of 10 leaves no descriptor for accept().
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    // Only the soft limit changes; the hard limit stays, so the process can raise the soft one
    // back without privileges.
    rlimit tight = original;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const int connected = ::connect(peer, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    // Gives the accept loop time to run into the shortage repeatedly while the limit is in force.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    // Sampled under the tight limit but checked only after it is lifted: a failing check returns
    // from the function and would leave the whole process short of descriptors.
    const bool waited = blocked.isRunning();
    ::setrlimit(RLIMIT_NOFILE, &original);
    const bool ended = blocked.finishesWithin(3000);
    if (!ended) {
        server->close();
        blocked.finishesWithin(3000);
    }
    QCOMPARE(connected, 0);
    QVERIFY(waited);
    QVERIFY(ended);
    QCOMPARE(blocked.result(), QStringLiteral("127.0.0.1"));
    ::close(peer);
}

QTEST_APPLESS_MAIN(TestTCPServer)
#include "tst_tcpserver.moc"
