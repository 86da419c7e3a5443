/*
 * Checks that SocketHandle postpones the real close of a descriptor while a Use of it is alive.
 * Closing makes the handle report -1 at once, but the number stays open until the running Use
 * ends; with no Use, it is closed immediately. The descriptors are real sockets, so the tests can
 * ask the system whether a number is still open.
 */
#include "core/sockethandle.h"

#include "support/loopbacksockets.h"

#include <QTest>
#include <sys/socket.h>

class TestSocketHandle : public QObject {
    Q_OBJECT

private slots:
    void closeWhileInUseKeepsTheNumber();
    void closeUnusedClosesAtOnce();
    void shutdownKeepsDescriptor();
    void emptyHandle();
};

void TestSocketHandle::closeWhileInUseKeepsTheNumber() {
    // A thread still inside a call must not find its descriptor number handed
    // to the next socket opened.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    SocketHandle handle(fd);
    {
        SocketHandle::Use use(handle);
        QCOMPARE(use.fd(), fd);
        QVERIFY(!use.closedMeanwhile());
        QCOMPARE(handle.close(), 0);
        QCOMPARE(handle.get(), -1);
        QVERIFY(use.closedMeanwhile());
        QVERIFY(LoopbackSockets::isOpenDescriptor(fd));
        {
            SocketHandle::Use late(handle);
            QCOMPARE(late.fd(), -1);
        }
        // A Use begun after the close got no descriptor, so its end must not release the one the
        // earlier Use still holds.
        QVERIFY(LoopbackSockets::isOpenDescriptor(fd));
    }
    QVERIFY(!LoopbackSockets::isOpenDescriptor(fd));
    QCOMPARE(handle.close(), -1);
}

void TestSocketHandle::closeUnusedClosesAtOnce() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    SocketHandle handle(fd);
    QVERIFY(handle.isValid());
    QCOMPARE(handle.close(), 0);
    QVERIFY(!LoopbackSockets::isOpenDescriptor(fd));
    QVERIFY(!handle.isValid());
    QCOMPARE(handle.close(), -1);
}

void TestSocketHandle::shutdownKeepsDescriptor() {
    LoopbackSockets::Pair pair;
    QVERIFY(pair.isValid());
    SocketHandle handle(pair.client);
    QCOMPARE(handle.shutdown(), 0);
    // The peer sees the connection end although the descriptor stays open here and still needs its
    // own close.
    QVERIFY(LoopbackSockets::seesClose(pair.peer, 2000));
    QCOMPARE(handle.get(), pair.client);
    QVERIFY(LoopbackSockets::isOpenDescriptor(pair.client));
    QCOMPARE(handle.close(), 0);
}

void TestSocketHandle::emptyHandle() {
    SocketHandle handle;
    QVERIFY(!handle.isValid());
    QCOMPARE(handle.shutdown(), -1);
    QCOMPARE(handle.close(), -1);
    SocketHandle::Use use(handle);
    QCOMPARE(use.fd(), -1);
    // Having no descriptor from the start is not the same as losing it during use.
    QVERIFY(!use.closedMeanwhile());
}

QTEST_APPLESS_MAIN(TestSocketHandle)
#include "tst_sockethandle.moc"
