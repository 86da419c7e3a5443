// The single-instance channel inside one process: the frame, the socket path,
// and the running side reading a frame that arrives in pieces.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "app/quillmarwindow.h"
#include "app/singleinstance.h"
#include "core/config.h"
#include "core/lfile.h"

namespace {
// Tests the frame code in memory and over a real local socket. The in-memory tests build a frame,
// compare its bytes and parse it back. The socket tests go in a fixed order: listen, start a
// writer thread, accept, read, join. The writer is a plain socket, so a test decides where the
// byte stream is cut and when it ends. One temporary folder, filled before the first test, serves
// as HOME, holds the paths passed as arguments and takes the socket files.
QByteArray header(int cmd, int count, int length) {
    QByteArray h;
    // Most significant byte first: 2000 becomes 00 00 07 d0, and the three values fill the 12
    // bytes in front of the payload.
    for (int v : {cmd, count, length})
        for (int shift : {24, 16, 8, 0})
            h.append(static_cast<char>((v >> shift) & 0xff));
    return h;
}

// Writes the bytes to the server path in the given pieces, pausing between
// them, from a plain socket on a thread of its own.
std::thread writeInPieces(const QString &path, const QByteArray &bytes, std::vector<int> cuts, int pauseMs) {
    // Everything is captured by value because the thread outlives this call. The caller must join
    // the returned thread, as destroying a joinable std::thread ends the process.
    return std::thread([path, bytes, cuts, pauseMs] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray p = path.toLocal8Bit();
        // Copying at most one byte less than the array keeps the final zero that addr{} put there.
        memcpy(addr.sun_path, p.constData(), std::min<size_t>(p.size(), sizeof addr.sun_path - 1));
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return;
        }
        int at = 0;
        // Cuts are offsets into the bytes, not lengths: {3, 15} sends bytes 0 to 2, then 3 to 14,
        // then the rest up to the end added here.
        std::vector<int> ends = cuts;
        ends.push_back(static_cast<int>(bytes.size()));
        for (int end : ends) {
            // An empty piece is skipped. With no bytes at all the sole end is 0, so the peer
            // connects, sends nothing and closes.
            if (end > at && ::send(fd, bytes.constData() + at, end - at, 0) < 0)
                break;
            at = end;
            // The pause also follows the last piece, so the connection stays open that long after
            // the final byte.
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
        ::close(fd);
    });
}
} // namespace

// Qt Test runs initTestCase first and then the other private slots as declared. A slot ending in
// _data supplies the rows for the slot it is named after.
class TestSingleInstance : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString fileA;
    QString folderB;

    // Serves one connection and returns the texts the running side reads.
    QStringList serveOnce(const QByteArray &bytes, std::vector<int> cuts, int pauseMs, int timeoutMs) {
        QLocalServer server;
        // A random name per call keeps one row's socket file from blocking the next listen.
        const QString path = dir.filePath(QStringLiteral("s%1").arg(QRandomGenerator::global()->generate()));
        // The server must listen before the writer starts, or its connect would fail. Returning
        // here leaves no thread to join, and the marker text makes the caller's comparison fail.
        if (!server.listen(path))
            return {QStringLiteral("<listen failed>")};
        std::thread writer = writeInPieces(path, bytes, std::move(cuts), pauseMs);
        server.waitForNewConnection(5000);
        // Null when nobody connected in time. The socket is a child of the server; declared later,
        // it is destroyed first, so the server does not delete it again.
        std::unique_ptr<QLocalSocket> socket(server.nextPendingConnection());
        QStringList texts;
        if (socket)
            texts = SingleInstance::readFrame(*socket, timeoutMs);
        writer.join();
        return texts;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        // Set before Config is initialised, so that paths derived from HOME lie in the temporary
        // folder.
        qputenv("HOME", dir.path().toUtf8());
        Config::instance()->init();
        fileA = dir.filePath(QStringLiteral("a file.txt"));
        QFile f(fileA);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("12345");
        f.close();
        // A space in the file name and non-ASCII letters here make the paths pass through the
        // UTF-8 encoding of the frame.
        folderB = dir.filePath(QStringLiteral("目录"));
        QVERIFY(QDir().mkpath(folderB));
    }

    void frameLayout() {
        const QByteArray frame =
            SingleInstance::buildFrame({QStringLiteral("ab"), QString(), QStringLiteral("é")});
        // The length covers the payload alone: prefix and text for "ab" (6), a bare prefix for the
        // empty text (4) and "é" (6) give 16.
        QCOMPARE(frame.left(12), header(2000, 3, 4 + 2 + 4 + 4 + 2));
        // The explicit size is needed because the literal starts with zero bytes, where a plain C
        // string would end.
        QCOMPARE(frame.mid(12, 6), QByteArray("\0\0\0\2ab", 6));
        QCOMPARE(frame.mid(18, 4), QByteArray("\0\0\0\0", 4));
        // The prefix counts bytes, not characters: "é" is one character but two bytes in UTF-8.
        QCOMPARE(frame.mid(22), QByteArray("\0\0\0\2\xc3\xa9", 6));
        QCOMPARE(SingleInstance::parseFrame(frame), (QStringList{"ab", "", "é"}));
    }

    void argumentTooLongIsLeftOutButCounted() {
        // The text alone fills 1 MiB, so with its four-byte prefix it exceeds the payload limit
        // checked below.
        const QString big(1024 * 1024, QLatin1Char('x'));
        const QByteArray frame =
            SingleInstance::buildFrame({QStringLiteral("first"), big, QStringLiteral("last")});
        QCOMPARE(frame.mid(4, 4), QByteArray("\0\0\0\3", 4));
        QVERIFY(frame.size() <= 12 + 1024 * 1024);
        // The count says three; the missing third reads as empty.
        QCOMPARE(SingleInstance::parseFrame(frame), (QStringList{"first", "last", ""}));
    }

    void handedOverPathsAreAbsolute_data() {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("expected");
        QTest::newRow("relative file") << "notes.txt"
                                       << "/home/u/work/notes.txt";
        QTest::newRow("relative in a subfolder") << "sub/a b.txt"
                                                 << "/home/u/work/sub/a b.txt";
        QTest::newRow("absolute unchanged") << "/etc/hosts"
                                            << "/etc/hosts";
        // Joined to the working folder, an empty argument would turn into the folder itself.
        QTest::newRow("empty stays empty") << ""
                                           << "";
    }

    void handedOverPathsAreAbsolute() {
        QFETCH(QString, argument);
        QFETCH(QString, expected);
        // The running instance has a working folder of its own: a relative
        // path must not name a file there.
        QCOMPARE(SingleInstance::absoluteArguments({argument}, QStringLiteral("/home/u/work")),
                 QStringList{expected});
    }

    void frameInPiecesIsReadWhole_data() {
        QTest::addColumn<std::vector<int>>("cuts");
        QTest::newRow("whole") << std::vector<int>{};
        QTest::newRow("inside the header") << std::vector<int>{5};
        QTest::newRow("header then payload") << std::vector<int>{12};
        // The header ends at 12 and the first length prefix at 16, so these cuts split both:
        // pieces of 11, 1, 1, 1 and 6 bytes, then the rest.
        QTest::newRow("byte by byte at the seam") << std::vector<int>{11, 12, 13, 14, 20};
    }

    void frameInPiecesIsReadWhole() {
        QFETCH(std::vector<int>, cuts);
        const QStringList args{fileA, QStringLiteral("/no/such/path"), folderB};
        QCOMPARE(serveOnce(SingleInstance::buildFrame(args), cuts, 60, 5000), args);
    }

    void forgedLengthIsBoundedAndShortFrameYieldsWhatArrived() {
        // Claims a million texts and almost 2 GiB of payload, while seven bytes follow.
        QByteArray bytes = header(2000, 1000000, 0x7fffffff);
        bytes += QByteArray("\0\0\0\3abc", 7);
        const QStringList texts = serveOnce(bytes, {}, 0, 500);
        QCOMPARE(texts.value(0), QStringLiteral("abc"));
        // Missing texts may read as empty, but filling the list up to the claimed count would give
        // a million entries.
        QVERIFY(texts.size() <= 2);
    }

    void nothingArrivesGivesNothing() { QVERIFY(serveOnce(QByteArray(), {}, 0, 300).isEmpty()); }

    void serverPathIsPerUser() {
        const QString runtime = dir.filePath(QStringLiteral("run"));
        QVERIFY(QDir().mkpath(runtime));
        QCOMPARE(SingleInstance::serverPath(runtime, QStringLiteral("/cfg")),
                 runtime + QStringLiteral("/quillmar_server"));
        QCOMPARE(SingleInstance::serverPath(QString(), QStringLiteral("/cfg")),
                 QStringLiteral("/cfg/quillmar_server"));
        // A runtime folder that is named but does not exist is treated like an unset one.
        QCOMPARE(SingleInstance::serverPath(dir.filePath(QStringLiteral("missing")), QStringLiteral("/cfg")),
                 QStringLiteral("/cfg/quillmar_server"));
    }

    void itemsOnlyForExistingPaths() {
        std::vector<LFile *> raw =
            SingleInstance::itemsForPaths({fileA, QStringLiteral("/nope"), folderB, QString()});
        // The items come back as raw pointers that the caller has to delete. Skipped paths leave
        // no gap, so the folder, third in the input, is items[1].
        std::vector<std::unique_ptr<LFile>> items(raw.begin(), raw.end());
        QCOMPARE(items.size(), size_t(2));
        QCOMPARE(items[0]->getFileName(), QStringLiteral("a file.txt"));
        QCOMPARE(items[0]->getFileSize(), 5);
        QCOMPARE(items[0]->getPath(), fileA);
        QVERIFY(!items[0]->isDirectory());
        QCOMPARE(items[1]->getFileName(), QStringLiteral("目录"));
        QVERIFY(items[1]->isDirectory());
        QCOMPARE(items[1]->getFileType(), LFile::fileTypeFolder);
    }

    void runningSideOffersExistingPaths() {
        QuillmarWindow window;
        QSignalSpy offered(&window, &QuillmarWindow::filesOffered);
        QLocalServer server;
        const QString path = dir.filePath(QStringLiteral("handover"));
        QVERIFY(server.listen(path));
        // The cuts fall inside the header and inside the first length prefix.
        std::thread writer = writeInPieces(
            path, SingleInstance::buildFrame({fileA, QStringLiteral("/missing"), folderB}), {3, 15}, 50);
        QVERIFY(server.waitForNewConnection(5000));
        std::unique_ptr<QLocalSocket> socket(server.nextPendingConnection());
        SingleInstance::readSocketData(socket.get(), &window);
        writer.join();
        QCOMPARE(offered.count(), 1);
        QCOMPARE(offered.at(0).at(0).toStringList(), (QStringList{fileA, folderB}));
        // The test never shows the window itself; handling the frame did.
        QVERIFY(window.isVisible());

        // Without arguments the window is raised and nothing is offered.
        std::thread empty = writeInPieces(path, SingleInstance::buildFrame({}), {}, 0);
        QVERIFY(server.waitForNewConnection(5000));
        socket.reset(server.nextPendingConnection());
        SingleInstance::readSocketData(socket.get(), &window);
        empty.join();
        // The spy adds up over both connections, so an unchanged count means the second emitted
        // nothing.
        QCOMPARE(offered.count(), 1);
    }
};

QTEST_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
