// The TCP listener's accept queue under a burst of connections that nobody
// accepts yet (run under `unshare -n`: the overflow counter is this
// namespace's own).
#include <QFile>
#include <QProcess>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "core/tcpserver.h"

namespace {

// The listener and the client address share this fixed port; a network namespace of its own has no
// other listener that could hold it.
constexpr int port = 27311;

// TcpExt ListenOverflows: SYNs dropped because an accept queue was full.
long long listenOverflows() {
    QFile file(QStringLiteral("/proc/net/netstat"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (int i = 0; i + 1 < lines.size(); ++i) {
        // A line of names is followed by its line of values under the same prefix, so a name's
        // column is also the column of its value.
        if (!lines[i].startsWith("TcpExt:") || !lines[i + 1].startsWith("TcpExt:"))
            continue;
        const QList<QByteArray> names = lines[i].simplified().split(' ');
        const QList<QByteArray> values = lines[i + 1].simplified().split(' ');
        const int at = static_cast<int>(names.indexOf("ListenOverflows"));
        return at >= 0 && at < values.size() ? values[at].toLongLong() : -1;
    }
    return -1;
}

} // namespace

class TestTcpServerBacklog : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QProcess::execute(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"),
                                                 QStringLiteral("lo"), QStringLiteral("up")});
    }
    void burstWithoutAcceptsOverflowsNothing();
};

void TestTcpServerBacklog::burstWithoutAcceptsOverflowsNothing() {
    TCPServer server(port);
    QCOMPARE(server.bind(), 1);
    const long long before = listenOverflows();
    QVERIFY(before >= 0);

    constexpr int burst = 400;
    std::vector<int> clients;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < burst; ++i) {
        // Non-blocking, so that connect() returns at once and the handshakes pile up together
        // instead of one after another.
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        QVERIFY(s >= 0);
        ::connect(s, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
        clients.push_back(s);
    }
    // Every handshake completes into the queue, none is dropped.
    for (const int s : clients) {
        // POLLOUT also reports a connection that failed, hence the SO_ERROR check.
        pollfd p{s, POLLOUT, 0};
        QCOMPARE(::poll(&p, 1, 5000), 1);
        int error = -1;
        socklen_t len = sizeof error;
        QCOMPARE(::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len), 0);
        QCOMPARE(error, 0);
    }
    QTest::qWait(100);
    // A dropped SYN is sent again after about a second, so its connection can still succeed within
    // the five seconds of poll(). The unchanged counter is what proves that nothing was dropped.
    QCOMPARE(listenOverflows(), before);
    for (const int s : clients)
        ::close(s);
}

QTEST_GUILESS_MAIN(TestTcpServerBacklog)
#include "tcpserver_backlog.moc"
