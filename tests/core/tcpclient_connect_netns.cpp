// The bounded connect against a peer that never answers: an address with a
// fixed neighbour entry behind one end of a veth pair whose other end has no
// address, so every packet sent there is dropped; in a namespace of its own.
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include "core/tcpclient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

class TestTcpClientConnectNetns : public QObject {
    Q_OBJECT

private:
    static bool ip(const QStringList &args) {
        QProcess process;
        process.start(QStringLiteral("ip"), args);
        return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

private slots:
    void initTestCase() {
        if (!ip({"link", "set", "lo", "up"}) ||
            !ip({"link", "add", "qmdrop0", "type", "veth", "peer", "name", "qmdrop1"}) ||
            !ip({"addr", "add", "10.77.0.1/24", "dev", "qmdrop0"}) || !ip({"link", "set", "qmdrop0", "up"}) ||
            !ip({"link", "set", "qmdrop1", "up"}) ||
            !ip({"neigh", "add", "10.77.0.2", "lladdr", "02:00:00:00:00:02", "dev", "qmdrop0"}))
            QSKIP("cannot create a veth pair here");
    }

    void silentPeerGivesUpAfterTheTimeout() {
        TCPClient client(QStringLiteral("10.77.0.2"), 5856);
        QElapsedTimer waited;
        waited.start();
        QVERIFY(!client.connect(300));
        // A bound, not a speed goal: without it the system retries for minutes.
        QVERIFY2(waited.elapsed() < 20000, qPrintable(QString::number(waited.elapsed())));
        QVERIFY(!client.isConnected());
        client.close();
    }

    void listeningPeerConnectsAndTheSocketStaysBlocking() {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0);
        QVERIFY(::listen(listener, 1) == 0);
        QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) == 0);
        TCPClient client(QStringLiteral("127.0.0.1"), ntohs(addr.sin_port));
        QVERIFY(client.connect(3000));
        // Every caller reads and writes in blocking mode.
        QCOMPARE(::fcntl(client.getFd(), F_GETFL, 0) & O_NONBLOCK, 0);
        client.close();
        ::close(listener);

        TCPClient refused(QStringLiteral("127.0.0.1"), ntohs(addr.sin_port));
        QVERIFY(!refused.connect(3000));
        refused.close();
    }
};

QTEST_MAIN(TestTcpClientConnectNetns)
#include "tcpclient_connect_netns.moc"
