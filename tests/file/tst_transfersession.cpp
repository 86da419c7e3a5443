// The one owner of a transfer: what it frees, when, and that it frees it once.
// The test runs with leak detection, so anything a path forgets fails it too.
#include "core/lfile.h"
#include "core/mtcpclient.h"
#include "core/tcpclient.h"
#include "file/customdatastream.h"
#include "file/filetransfer.h"
#include "file/transfersession.h"
#include "protocol/quillmarwindowsignals.h"

#include <QSignalSpy>
#include <QTest>

#include <map>
#include <memory>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A connected pair; the test keeps `peer` and hands `served` to the session.
struct SocketPair {
    SocketPair() {
        int fds[2] = {-1, -1};
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
        peer = fds[0];
        served = fds[1];
    }
    ~SocketPair() { ::close(peer); }
    // The session's end shows on the far side as end of stream.
    bool servedClosed() const {
        char byte = 0;
        return ::recv(peer, &byte, 1, MSG_DONTWAIT) == 0;
    }
    int peer = -1;
    int served = -1;
};

std::unique_ptr<LFile> item(const QString &name) {
    auto file = std::make_unique<LFile>();
    file->setFileName(name);
    file->setUuid(name);
    return file;
}

} // namespace

class TestTransferSession : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { window = std::make_unique<QuillmarWindowSignals>(); }
    void itemsOutliveTheWindowsSignals();
    void endClosesTheSocketAtOnce();
    void movedSessionEndsOnce();
    void releasedPartsComeBack();
    void borrowedConnectionIsClosedNotFreed();

private:
    std::unique_ptr<QuillmarWindowSignals> window;
};

void TestTransferSession::itemsOutliveTheWindowsSignals() {
    // A transfer thread announces an item and ends it, then its session ends;
    // the window handles both signals later and still reads the item.
    std::map<QString, LFile *> shown;
    QStringList read;
    connect(window.get(), &QuillmarWindowSignals::sigRecviceFile, this,
            [&](LFile *file, QString uuid) { shown[uuid] = file; });
    connect(window.get(), &QuillmarWindowSignals::sigRecviceFileSuccess, this,
            [&](QString uuid) { read << shown.at(uuid)->getFileName(); });
    std::thread transfer([this] {
        SocketPair pair;
        TransferSession session;
        session.setConnection(std::make_unique<TCPClient>(pair.served));
        LFile *const file = session.add(item(QStringLiteral("a.txt")));
        session.giveItemsSockets();
        emit window->sigRecviceFile(file, file->getUuid(), file->getFileName(), QString(), 0, true, true,
                                    false);
        emit window->sigRecviceFileSuccess(file->getUuid(), true, QString());
    });
    transfer.join();
    QCOMPARE(read, QStringList());
    QTRY_COMPARE(read, QStringList{QStringLiteral("a.txt")});
    disconnect(window.get(), nullptr, this, nullptr);
}

void TestTransferSession::endClosesTheSocketAtOnce() {
    SocketPair pair;
    {
        TransferSession session;
        session.setConnection(std::make_unique<TCPClient>(pair.served));
        session.add(item(QStringLiteral("a")));
        QVERIFY(!pair.servedClosed());
    }
    // Before any event is handled: the peer sees the end of the exchange now.
    QVERIFY(pair.servedClosed());
    QCoreApplication::processEvents();
}

void TestTransferSession::movedSessionEndsOnce() {
    SocketPair pair;
    {
        TransferSession first;
        first.setConnection(std::make_unique<TCPClient>(pair.served));
        first.add(item(QStringLiteral("a")));
        first.giveItemsSockets();
        TransferSession second(std::move(first));
        QCOMPARE(second.items().size(), size_t(1));
        QVERIFY(first.items().empty());
        QVERIFY(first.connection() == nullptr);
    }
    // Both ends ran; a second release of the same objects would fail under ASan.
    QCoreApplication::processEvents();
    QVERIFY(pair.servedClosed());
}

void TestTransferSession::releasedPartsComeBack() {
    // The path through the window's decision record: the session gives its
    // parts up (and must not close or free them), a new one takes them back.
    SocketPair pair;
    TransferSession::Parts parts;
    {
        TransferSession session;
        session.add(item(QStringLiteral("a")));
        auto transfer = std::make_unique<FileTransfer>(Device(), Device(), FileTransfer::kindReceive,
                                                       QString(), session.items());
        transfer->setConnection(std::make_unique<TCPClient>(pair.served));
        auto stream = std::make_unique<CustomDataStream>(transfer->getConnection());
        session.setTransfer(std::move(transfer));
        session.setStream(std::move(stream));
        parts = session.release();
    }
    QCoreApplication::processEvents();
    QVERIFY(!pair.servedClosed());
    QCOMPARE(parts.items.size(), size_t(1));
    QCOMPARE(parts.items.front()->getFileName(), QStringLiteral("a"));
    {
        const TransferSession back =
            TransferSession::adopt(std::move(parts.items), nullptr, parts.transfer, parts.stream);
        QVERIFY(back.stream() != nullptr);
    }
    QVERIFY(pair.servedClosed());
    QCoreApplication::processEvents();
}

void TestTransferSession::borrowedConnectionIsClosedNotFreed() {
    SocketPair pair;
    const auto kept = std::make_unique<TCPClient>(pair.served);
    {
        TransferSession session({item(QStringLiteral("a")).release()});
        session.borrowConnection(kept.get());
        session.giveItemsSockets();
        QVERIFY(session.items().front()->getMioUtil() != nullptr);
    }
    QCoreApplication::processEvents();
    QVERIFY(pair.servedClosed());
    // The object itself is still the caller's.
    QCOMPARE(kept->getFd(), -1);
}

QTEST_GUILESS_MAIN(TestTransferSession)
#include "tst_transfersession.moc"
