/*
 * Checks a non-owning view of a socket: it sends and receives through a descriptor that a
 * TCPClient owns, and closing or destroying it must leave the connection usable. The tests connect
 * a loopback pair, wrap one end in the owner and the view, and use the other end as the peer that
 * observes traffic and closes. The owner closes the socket at the end of each test.
 */
#include "core/mtcpclient.h"

#include "support/loopbacksockets.h"

#include <QTest>

using LoopbackSockets::Pair;

class TestMTCPClient : public QObject {
    Q_OBJECT

private slots:
    void sharesTheSocketUntilClosed();
    void closedThrows_data();
    void closedThrows();
    void destroyingLeavesSocketOpen();
};

void TestMTCPClient::sharesTheSocketUntilClosed() {
    Pair pair;
    TCPClient owner(pair.client);
    MTCPClient item(owner.getFd());
    QVERIFY(!item.isClosed());
    QCOMPARE(item.send("abc", 3), 3);
    QCOMPARE(LoopbackSockets::receive(pair.peer, 3), QByteArray("abc"));
    QVERIFY(LoopbackSockets::sendAll(pair.peer, "0123456789"));
    char buffer[10];
    QCOMPARE(item.recvo(buffer, size_t{4}), 4);
    // The third argument is the count and the second the place in the buffer: 4 bytes land at 0 to
    // 3, the next 6 at 4 to 9.
    QCOMPARE(item.recvo(buffer, 4, size_t{6}, 0), 6);
    QCOMPARE(QByteArray(buffer, 10), QByteArray("0123456789"));
    owner.close();
}

void TestMTCPClient::closedThrows_data() {
    QTest::addColumn<QString>("call");
    QTest::newRow("send") << "send";
    QTest::newRow("recvo") << "recvo";
    QTest::newRow("recvo at offset") << "recvo offset";
}

void TestMTCPClient::closedThrows() {
    QFETCH(QString, call);
    Pair pair;
    TCPClient owner(pair.client);
    MTCPClient item(owner.getFd());
    QCOMPARE(item.close(), 1);
    QVERIFY(item.isClosed());
    // The data is sent before the call, so a recvo that still reached the socket would eat bytes
    // the owner is expected to read below.
    QVERIFY(LoopbackSockets::sendAll(pair.peer, "data"));
    char buffer[8];
    // Without this flag a call that returned normally would pass unnoticed.
    bool thrown = false;
    try {
        if (call == "send")
            item.send("x", 1);
        else if (call == "recvo")
            item.recvo(buffer, size_t{4});
        else
            item.recvo(buffer, 2, size_t{4}, 0);
    } catch (const LException &e) {
        thrown = true;
        QCOMPARE(e.getMessage(), std::string("recv is close"));
    }
    QVERIFY(thrown);
    // The socket was not touched: the owner still has the bytes and the peer
    // sees no close.
    QVERIFY(!LoopbackSockets::seesClose(pair.peer, 100));
    QCOMPARE(owner.recvo(buffer, size_t{4}), 4);
    QCOMPARE(QByteArray(buffer, 4), QByteArray("data"));
    QCOMPARE(owner.send("y", 1), 1);
    QCOMPARE(LoopbackSockets::receive(pair.peer, 1), QByteArray("y"));
    owner.close();
}

void TestMTCPClient::destroyingLeavesSocketOpen() {
    Pair pair;
    TCPClient owner(pair.client);
    { MTCPClient item(owner.getFd()); }
    QVERIFY(!LoopbackSockets::seesClose(pair.peer, 100));
    QCOMPARE(owner.send("z", 1), 1);
    QCOMPARE(LoopbackSockets::receive(pair.peer, 1), QByteArray("z"));
    owner.close();
    // Seeing the close now also shows that the negative check above was able to detect one.
    QVERIFY(LoopbackSockets::seesClose(pair.peer, 2000));
}

QTEST_APPLESS_MAIN(TestMTCPClient)
#include "tst_mtcpclient.moc"
