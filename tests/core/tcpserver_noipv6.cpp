// TCPServer on a machine without IPv6: a seccomp filter makes every IPv6
// socket() fail with EAFNOSUPPORT, as a kernel booted with ipv6.disable=1
// does. A program of its own, because the filter cannot be lifted again.
#include "core/tcpserver.h"

#include "support/loopbacksockets.h"

#include <QTest>
#include <cstddef>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

class TestTCPServerNoIpv6 : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void ipv4ListenerStillServes();
};

void TestTCPServerNoIpv6::initTestCase() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET6, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAFNOSUPPORT & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    QCOMPARE(::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
    QCOMPARE(::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program), 0);
    QCOMPARE(::socket(AF_INET6, SOCK_STREAM, 0), -1);
    QCOMPARE(errno, EAFNOSUPPORT);
}

void TestTCPServerNoIpv6::ipv4ListenerStillServes() {
    const int port = LoopbackSockets::freePort();
    TCPServer server(port);
    QCOMPARE(server.bind(), 1);
    const int peer = LoopbackSockets::connectTo("127.0.0.1", port);
    QVERIFY(peer >= 0);
    std::unique_ptr<TCPClient> client = server.accept();
    QVERIFY(client);
    QCOMPARE(client->getRemoteIP(), QStringLiteral("127.0.0.1"));
    client->close();
    ::close(peer);
    server.close();
    QVERIFY(!server.accept());
}

QTEST_APPLESS_MAIN(TestTCPServerNoIpv6)
#include "tcpserver_noipv6.moc"
