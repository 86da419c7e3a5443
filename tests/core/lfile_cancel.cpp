// The cancel request of a received item travels on the byte stream of the
// transfers, so this test also links the peer library that holds the stream.
#include "core/lfile.h"
#include "core/tcpclient.h"
#include "file/customdatastream.h"

#include <QtTest>

#include <sys/socket.h>

#include <memory>

namespace {

// Both ends of a connected stream socket pair, closed at the end of the test.
struct Connection {
    // When socketpair fails, both pointers stay null, so each test checks them with QVERIFY before
    // it builds a stream on them.
    Connection() {
        int fds[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            receiver = std::make_unique<TCPClient>(fds[0]);
            sender = std::make_unique<TCPClient>(fds[1]);
        }
    }
    // A test may already have closed one end itself, so close() can run a second time on the same
    // client here.
    ~Connection() {
        if (receiver) {
            receiver->close();
        }
        if (sender) {
            sender->close();
        }
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    std::unique_ptr<TCPClient> receiver;
    std::unique_ptr<TCPClient> sender;
};

} // namespace

class TestLFileCancel : public QObject {
    Q_OBJECT

private slots:
    void senderItemOnlyClearsFlag();
    void receiverItemAsksSenderToStop_data();
    void receiverItemAsksSenderToStop();
    void copiesShareTheStream();
    void peerGoneIsIgnored();
    void ownSideClosedIsIgnored();
    void streamWithoutClientIsIgnored();
};

void TestLFileCancel::senderItemOnlyClearsFlag() {
    // Without a stream there is nobody to notify: cancelling must work on the item alone and just
    // turn isNextStep() false.
    LFile item;
    item.setFileId(QStringLiteral("0123456789abcdef0123456789abcdef"));
    QVERIFY(item.isNextStep());
    item.cancelFileTransfer();
    QVERIFY(!item.isNextStep());
}

void TestLFileCancel::receiverItemAsksSenderToStop_data() {
    QTest::addColumn<QString>("fileId");
    QTest::newRow("identifier") << "0123456789abcdef0123456789abcdef";
    // An empty identifier must still go out as a string of its own, so that the reading end gets
    // an empty string and not nothing.
    QTest::newRow("empty") << "";
    QTest::newRow("non-ASCII") << "文件-1";
}

void TestLFileCancel::receiverItemAsksSenderToStop() {
    QFETCH(QString, fileId);
    Connection connection;
    QVERIFY(connection.receiver && connection.sender);
    // The streams take plain pointers from the connection, which is declared first and so is
    // destroyed after them.
    CustomDataStream receiving(connection.receiver.get());
    const CustomDataStream sending(connection.sender.get());

    LFile item;
    item.setFileId(fileId);
    item.setCustomDataStream(&receiving);
    item.cancelFileTransfer();
    QVERIFY(!item.isNextStep());

    // The sender's cancel listener reads it as one string of the stream.
    QCOMPARE(QString::fromStdString(sending.readString()), fileId);
}

void TestLFileCancel::copiesShareTheStream() {
    Connection connection;
    QVERIFY(connection.receiver && connection.sender);
    CustomDataStream receiving(connection.receiver.get());
    const CustomDataStream sending(connection.sender.get());

    LFile folder;
    folder.setFileId(QStringLiteral("folder-id"));
    folder.setCustomDataStream(&receiving);
    // The copy has its own flag but points to the same stream: cancelling it leaves the folder's
    // isNextStep() true, while the folder's identifier still reaches the sender.
    LFile copy = folder;
    copy.cancelFileTransfer();
    QVERIFY(!copy.isNextStep());
    QVERIFY(folder.isNextStep());
    QCOMPARE(QString::fromStdString(sending.readString()), QStringLiteral("folder-id"));
}

void TestLFileCancel::peerGoneIsIgnored() {
    Connection connection;
    QVERIFY(connection.receiver && connection.sender);
    CustomDataStream receiving(connection.receiver.get());
    // Closing the far end before the cancel makes the item write into a connection that nobody
    // reads any more.
    connection.sender->close();

    LFile item;
    item.setFileId(QStringLiteral("gone"));
    item.setCustomDataStream(&receiving);
    // A write to a closed peer must neither throw nor raise SIGPIPE.
    item.cancelFileTransfer();
    // The second call repeats the request after a write has already met the closed peer; that must
    // be ignored as well.
    item.cancelFileTransfer();
    QVERIFY(!item.isNextStep());
}

void TestLFileCancel::ownSideClosedIsIgnored() {
    Connection connection;
    QVERIFY(connection.receiver && connection.sender);
    CustomDataStream receiving(connection.receiver.get());
    // The client object stays alive and only its socket is closed, so the stream still has a valid
    // pointer but can no longer send.
    connection.receiver->close();

    LFile item;
    item.setFileId(QStringLiteral("closed"));
    item.setCustomDataStream(&receiving);
    item.cancelFileTransfer();
    QVERIFY(!item.isNextStep());
}

void TestLFileCancel::streamWithoutClientIsIgnored() {
    // Here the stream itself exists but has no client behind it, which differs from the first
    // test, where the item has no stream at all.
    CustomDataStream detached(nullptr);
    LFile item;
    item.setCustomDataStream(&detached);
    item.cancelFileTransfer();
    QVERIFY(!item.isNextStep());
}

QTEST_GUILESS_MAIN(TestLFileCancel)
#include "lfile_cancel.moc"
