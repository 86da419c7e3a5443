// The legacy receiver against a scripted sender over a loopback pair: offers,
// folders, scrambling, acknowledgements, cancel, hostile names, lengths that
// lie, broken offers, and the media index.
#include <QFile>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <sys/socket.h>
#include <thread>

#include "core/config.h"
#include "core/device.h"
#include "core/lfile.h"
#include "core/mtcpclient.h"
#include "core/mutils.h"
#include "core/tcpclient.h"
#include "protocol/acceptfiles.h"
#include "protocol/legacyfiletransfer.h"
#include "protocol/mediaidpathdbutil.h"
#include "protocol/quillmarwindowsignals.h"
#include "support/filebytes.h"
#include "support/hostilenames.h"
#include "support/legacyscript.h"
#include "support/transferrecorder.h"

// Runs both halves of LegacyFileTransfer over local socket pairs and checks the codes on the wire,
// the files on disk and the recorded end of each item. For the receiving half, receive starts
// readOffer on a second thread while a script plays the sender on the test thread; for the sending
// half, sendChunks swaps the roles. Before each test function and data row, init builds fresh
// folders and a new recorder and points the shared Config at them. Results may be read only after
// the second thread has been joined. The window and the LegacyFileTransfer object live on from
// test to test.
class LegacyTransferTest : public QObject {
    Q_OBJECT

private:
    // Runs the offer reader on one end while script drives the other.
    void receive(int count, bool scrambled, const std::function<void(LegacyScript &)> &script,
                 int dataVersion = 3) {
        int fds[2];
        QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
        std::atomic<bool> done{false};
        Device sender;
        sender.setDevName(QStringLiteral("phone"));
        sender.setDevMode(1);
        sender.setDataVersion(dataVersion);
        // The thread works on references to done, sender and fds, which are locals of this call,
        // so it has to be joined on each path that leaves the function after this point.
        std::thread receiver([&] {
            legacy.readOffer(sender, count, scrambled, std::make_unique<TCPClient>(fds[1]));
            done = true;
        });
        {
            // The block ends the peer's life before the wait below. Scripts that stop in the
            // middle of an offer or a file depend on that order: the receiver has to find out that
            // nothing more comes, and only then can it return.
            LegacyScript peer(fds[0]);
            script(peer);
        }
        const bool finished = TransferRecorder::waitFor([&] { return done.load(); });
        // Shutting the socket down wakes a receiver still blocked in a read, so the join below can
        // return instead of hanging the whole test run.
        if (!finished)
            ::shutdown(fds[1], SHUT_RDWR);
        receiver.join();
        // Checked only after the join: QVERIFY returns on failure, and destroying a std::thread
        // that is still joinable would terminate the program.
        QVERIFY(finished);
        // Runs what the receiver thread has queued for this thread, so that a test reads the
        // recorder after those calls and not before them.
        QCoreApplication::processEvents();
    }

    // Two threads fill this: sent comes from the test thread, code and wire from the scripted
    // receiver, so it is complete only after the join in sendChunks. A file of two full chunks and
    // 3 bytes ends with sent 4194283, code 2 and 4194283 bytes in wire.
    struct ChunkRun {
        long long sent = 0;
        int code = -1;   // the first frame that is no chunk; -1: none came
        QByteArray wire; // the chunks' bytes, unscrambled
    };

    // Sends length bytes of item's file through the chunk sender to a scripted
    // receiver that acknowledges each chunk with 5, or with 6 from chunk
    // cancelAfter on (0: never).
    ChunkRun sendChunks(LFile &item, qint64 length, bool scrambled, int cancelAfter) {
        ChunkRun run;
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
            QTest::qFail("socketpair", __FILE__, __LINE__);
            return run;
        }
        // Both wrappers use the same descriptor, fds[0]. The item is lent the second one, while
        // the explicit close at the end goes through the first.
        TCPClient connection(fds[0]);
        MTCPClient socket(fds[0]);
        item.setMioUtil(&socket);
        std::thread receiver([&] {
            TCPClient peer(fds[1]);
            // A frame starts with 12 bytes that hold its code in byte 0 and the length of its
            // body. Code 1 is a chunk; any other code is kept in run.code and ends the loop. A
            // short read ends it too, and then code stays -1.
            signed char header[12];
            int chunks = 0;
            while (peer.recvo(header, 12, 0) == 12) {
                const int size = DataDec(header, 12).getLength();
                if (header[0] != 1) {
                    run.code = header[0];
                    break;
                }
                QByteArray body(size, Qt::Uninitialized);
                // An empty chunk has no body to read, but it is still counted and acknowledged
                // like the others.
                if (size > 0 && peer.recvo(body.data(), static_cast<size_t>(size), 0) != size)
                    break;
                // The last argument is the number of bytes received before this chunk, so
                // unscrambling goes by the position in the file. The second chunk after a full one
                // gets 2097140. Appending body first would shift that position and garble the
                // data.
                if (scrambled)
                    mUtils::decData(reinterpret_cast<signed char *>(body.data()), size, 0, run.wire.size());
                run.wire += body;
                ++chunks;
                // chunks already includes the current one, so cancelAfter 1 answers 6 to the very
                // first chunk, and cancelAfter 3 answers 5, 5, 6.
                peer.send(cancelAfter > 0 && chunks >= cancelAfter ? char(6) : char(5));
            }
            peer.close();
        });
        // The buffer has room for one whole frame: 12 bytes of header and 2097140 of data make
        // 2097152. That is where the chunk size used throughout these tests comes from.
        std::unique_ptr<signed char[]> buffer(new signed char[2097152]);
        DataEnc enc(buffer.get(), 2097152);
        // The receiver thread must already be running here, since the sender waits for an
        // acknowledgement after a chunk before it goes on.
        run.sent = scrambled ? legacy.baseSendEnc(&item, &item, 0, length, enc)
                             : legacy.baseSend(&item, &item, 0, length, enc);
        receiver.join();
        connection.close();
        // The item belongs to the caller and outlives socket, so the pointer to this local must be
        // taken back before returning.
        item.setMioUtil(nullptr);
        return run;
    }

    void setSettings(bool acceptAtOnce, const QString &folder = QString()) {
        // Config is one object for the whole process, and the receiver reads it from another
        // thread, hence the lock. What is set here stays until the next call; init calls this
        // again, so a folder or a refusal chosen by one test does not reach the next.
        Config *config = Config::instance();
        QMutexLocker lock(&config->mutex);
        config->filePath = folder.isEmpty() ? recv->path() : folder;
        config->configDir = home->path();
        config->accept_recv_files = acceptAtOnce;
    }

    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<QTemporaryDir> recv;
    // Declared before recorder, which is built on a plain pointer to it: members are destroyed in
    // reverse order, so the recorder goes first.
    std::unique_ptr<QuillmarWindowSignals> window;
    std::unique_ptr<TransferRecorder> recorder;
    LegacyFileTransfer legacy{nullptr};

private slots:
    void initTestCase() { window = std::make_unique<QuillmarWindowSignals>(); }

    void init() {
        // The order matters: recv is created inside home, and setSettings reads the paths of both.
        // The new recorder starts without items, so counts and indexes in a test concern that row
        // alone.
        home = std::make_unique<QTemporaryDir>();
        // Inside a private folder, so the escape check never sees another program's files beside it.
        recv = std::make_unique<QTemporaryDir>(home->path() + QStringLiteral("/recv-XXXXXX"));
        recorder = std::make_unique<TransferRecorder>(window.get());
        setSettings(true);
    }

    void filesAndFolders_data() {
        QTest::addColumn<bool>("scrambled");
        QTest::newRow("plain") << false;
        QTest::newRow("scrambled") << true;
    }
    void filesAndFolders() {
        QFETCH(bool, scrambled);
        // The sizes force uneven splits: one.bin goes out as 2097140, 2097140 and 10 bytes, a.bin
        // as 65536 and 4464, b.bin as 2097140 and 902860.
        const QByteArray one = pattern(2097140 + 2097140 + 10, 1);
        const QByteArray a = pattern(70000, 2);
        const QByteArray b = pattern(3000000, 3);
        std::vector<int> acks;
        std::vector<int> endBytes;
        receive(4, scrambled, [&](LegacyScript &peer) {
            peer.item(one.size(), QStringLiteral("one.bin"), 3003);
            // A folder is announced with the total size of its files, here 3070000, and their
            // number, 3, which includes the empty one.
            peer.item(a.size() + b.size(), QStringLiteral("photos"), 3004, 3);
            peer.item(0, QStringLiteral("empty.txt"), 3003);
            peer.item(0, QStringLiteral("hollow"), 3004, 0);
            QCOMPARE(peer.answer(), 1102);
            QVERIFY(peer.file(one, 2097140, scrambled));
            endBytes.push_back(peer.endByte());
            peer.folderFile(a.size(), QStringLiteral("/photos/a.bin"));
            QVERIFY(peer.file(a, 65536, scrambled));
            // An empty file inside the folder is just its own header and an end frame, with no
            // chunk. No end byte is read after it or after a.bin: the receiver sends one for the
            // whole folder, once b.bin, the last of the three, is done.
            peer.folderFile(0, QStringLiteral("/photos/sub/zero.txt"));
            QVERIFY(peer.end(2));
            peer.folderFile(b.size(), QStringLiteral("/photos/sub/b.bin"));
            QVERIFY(peer.file(b, 2097140, scrambled));
            endBytes.push_back(peer.endByte());
            QVERIFY(peer.end(2)); // the empty file
            endBytes.push_back(peer.endByte());
            endBytes.push_back(peer.endByte()); // the empty folder sends nothing
        });
        QCOMPARE(endBytes, (std::vector<int>{2, 2, 2, 2}));
        QCOMPARE(readFile(recv->filePath("one.bin")), one);
        QCOMPARE(readFile(recv->filePath("photos/a.bin")), a);
        QCOMPARE(readFile(recv->filePath("photos/sub/b.bin")), b);
        QCOMPARE(QFileInfo(recv->filePath("photos/sub/zero.txt")).size(), qint64(0));
        QCOMPARE(QFileInfo(recv->filePath("empty.txt")).size(), qint64(0));
        const auto items = recorder->side(true);
        QCOMPARE(items.size(), size_t(4));
        for (const auto &item : items) {
            QCOMPARE(item.ends, 1);
            QVERIFY2(item.completed, qPrintable(item.name));
        }
        QCOMPARE(items[0].path, recv->filePath("one.bin"));
        QCOMPARE(items[1].path, recv->filePath("photos"));
        QVERIFY(!items[1].isFile);
        QCOMPARE(items[0].userName, QStringLiteral("phone"));
        QCOMPARE(items[0].progress.last(), 100);
    }

    void zeroLengthChunkAddsNothing() {
        const QByteArray bytes = pattern(1000, 4);
        // Starts at a value the receiver does not send, so a script that stops early cannot pass
        // the check for 5.
        int ack = -1;
        receive(1, false, [&](LegacyScript &peer) {
            peer.item(bytes.size(), QStringLiteral("z.bin"), 3003);
            QCOMPARE(peer.answer(), 1102);
            peer.chunk(bytes.left(400));
            peer.ack();
            peer.chunk(QByteArray());
            ack = peer.ack();
            peer.chunk(bytes.mid(400));
            peer.ack();
            peer.end(2);
            peer.endByte();
        });
        QCOMPARE(ack, 5);
        QCOMPARE(readFile(recv->filePath("z.bin")), bytes);
        QVERIFY(recorder->side(true)[0].completed);
    }

    void moreThanAnnouncedFails() {
        const QByteArray bytes = pattern(5000, 5);
        const QByteArray next = pattern(100, 6);
        receive(2, false, [&](LegacyScript &peer) {
            peer.item(1000, QStringLiteral("liar.bin"), 3003);
            peer.item(next.size(), QStringLiteral("next.bin"), 3003);
            QCOMPARE(peer.answer(), 1102);
            // The 5000 bytes go out as 2000, 2000 and 1000 against an announced 1000. The receiver
            // must still read and acknowledge them all, or the frames of next.bin would be taken
            // for the rest of this file. Uncapped, the progress would reach 500 percent.
            QVERIFY(peer.file(bytes, 2000));
            QCOMPARE(peer.endByte(), 2);
            QVERIFY(peer.file(next));
            QCOMPARE(peer.endByte(), 2);
        });
        const auto items = recorder->side(true);
        QVERIFY(!items[0].completed);
        // A failed single file is not left behind.
        QVERIFY(!QFileInfo::exists(recv->filePath("liar.bin")));
        QVERIFY(items[1].completed);
        QCOMPARE(readFile(recv->filePath("next.bin")), next);
        // Progress stays a percentage however much more than announced arrives.
        QVERIFY(!items[0].progress.isEmpty());
        for (const int percent : items[0].progress)
            QVERIFY2(percent >= 0 && percent <= 100, qPrintable(QString::number(percent)));
    }

    void receiverCancelsInsideAFolder() {
        const QByteArray first = pattern(10000, 7);
        const QByteArray second = pattern(10000, 8);
        const QByteArray next = pattern(300, 9);
        // Cancels at the first progress report for the folder. Clearing the handle keeps later
        // reports from cancelling a second time.
        recorder->onProgress = [](TransferRecorder::Item &item) {
            if (item.name == QLatin1String("box") && item.handle) {
                item.handle->cancelFileTransfer();
                item.handle = nullptr;
            }
        };
        std::vector<int> acks;
        receive(2, false, [&](LegacyScript &peer) {
            peer.item(first.size() + second.size(), QStringLiteral("box"), 3004, 2);
            peer.item(next.size(), QStringLiteral("next.bin"), 3003);
            QCOMPARE(peer.answer(), 1102);
            peer.folderFile(first.size(), QStringLiteral("/box/first.bin"));
            // Chunks until the receiver answers 6; a peer of this protocol then
            // ends the file with 3 and stops the folder.
            int at = 0;
            // At most ten chunks of 1000 bytes are sent. If the 6 never comes, the loop still ends
            // and the check of the last acknowledgement fails, instead of the test running on.
            for (;;) {
                peer.chunk(first.mid(at, 1000));
                at += 1000;
                const int ack = peer.ack();
                acks.push_back(ack);
                if (ack != 5 || at >= first.size())
                    break;
                // qWait runs the event loop, which lets a progress report queued by the receiver
                // thread reach the hook above between two chunks.
                QTest::qWait(20);
            }
            peer.end(3);
            QCOMPARE(peer.endByte(), 2);
            QVERIFY(peer.file(next));
            QCOMPARE(peer.endByte(), 2);
        });
        QCOMPARE(acks.back(), 6);
        const auto items = recorder->side(true);
        QCOMPARE(items[0].ends, 1);
        QVERIFY(!items[0].completed);
        QVERIFY(items[1].completed);
        QCOMPARE(readFile(recv->filePath("next.bin")), next);
        // The folder's file that stopped short does not stay under its name.
        QVERIFY(!QFile::exists(recv->filePath("box/first.bin")));
    }

    void hostileNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("inFolder");
        for (const QString &name : HostileNames::climbing()) {
            QTest::newRow(qPrintable("file " + name.left(20))) << name << false;
            QTest::newRow(qPrintable("folder path " + name.left(20))) << name << true;
        }
    }
    void hostileNames() {
        QFETCH(QString, name);
        QFETCH(bool, inFolder);
        QString wire = HostileNames::onWire(name, recv->path());
        // A single file named "/abs/x" is absolute; inside a folder the path
        // starts with "/" by the protocol, so climb from there.
        if (inFolder && !wire.startsWith(QLatin1Char('/')))
            wire.prepend(QLatin1Char('/'));
        // This name already starts with a slash, so the step above leaves it alone and it would
        // pass for an ordinary folder path. The second slash keeps it absolute once the protocol's
        // own slash is taken off.
        if (inFolder && name == QLatin1String("/abs/x"))
            wire = QStringLiteral("//abs/x");
        const QByteArray evil = pattern(5000, 10);
        const QByteArray good = pattern(2000, 11);
        std::vector<int> acks;
        receive(2, false, [&](LegacyScript &peer) {
            if (inFolder)
                peer.item(evil.size(), QStringLiteral("box"), 3004, 1);
            else
                peer.item(evil.size(), wire, 3003);
            peer.item(good.size(), QStringLiteral("good.bin"), 3003);
            QCOMPARE(peer.answer(), 1102);
            if (inFolder)
                peer.folderFile(evil.size(), wire);
            // A refused file is still read and acknowledged.
            for (int at = 0; at < evil.size(); at += 1000) {
                peer.chunk(evil.mid(at, 1000));
                acks.push_back(peer.ack());
            }
            peer.end(2);
            QCOMPARE(peer.endByte(), 2);
            QVERIFY(peer.file(good));
            QCOMPARE(peer.endByte(), 2);
        });
        // 5000 bytes in steps of 1000 give five acknowledgements, each a 5: the sender cannot tell
        // from them that the file was refused.
        QCOMPARE(acks, std::vector<int>(5, 5));
        const auto items = recorder->side(true);
        QCOMPARE(items.size(), size_t(2));
        QCOMPARE(items[0].ends, 1);
        QVERIFY(!items[0].completed);
        QVERIFY(items[1].completed);
        QCOMPARE(readFile(recv->filePath("good.bin")), good);
        QCOMPARE(HostileNames::escapes(recv->path(), evil), QStringList());
    }

    void unwritableFolderKeepsTheStreamInStep() {
        // A plain file stands where a parent folder would be needed, so blocker/in cannot be
        // created, not even by root, whom permission bits would not stop.
        QFile blocker(recv->filePath("blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        setSettings(true, recv->filePath("blocker/in"));
        const QByteArray bytes = pattern(5000, 12);
        std::vector<int> endBytes;
        bool allAcked = true;
        receive(2, false, [&](LegacyScript &peer) {
            peer.item(bytes.size(), QStringLiteral("a.bin"), 3003);
            peer.item(bytes.size(), QStringLiteral("d"), 3004, 1);
            QCOMPARE(peer.answer(), 1102);
            // The call comes before allAcked on purpose. The other way round, an earlier failure
            // would skip the sending, and the script would wait for an end byte to a file it never
            // sent.
            allAcked = peer.file(bytes, 1000) && allAcked;
            endBytes.push_back(peer.endByte());
            peer.folderFile(bytes.size(), QStringLiteral("/d/b.bin"));
            allAcked = peer.file(bytes, 1000) && allAcked;
            endBytes.push_back(peer.endByte());
        });
        QVERIFY(allAcked);
        QCOMPARE(endBytes, (std::vector<int>{2, 2}));
        QCOMPARE(recorder->notFailedOnce(true), QStringList());
    }

    void brokenOfferFailsWhatWasAnnounced() {
        receive(3, false, [&](LegacyScript &peer) {
            peer.item(10, QStringLiteral("a"), 3003);
            peer.item(10, QStringLiteral("b"), 3003);
            // The third item frame never comes.
        });
        // Only two ends are expected although three items were promised, since the third was never
        // described and has no record to fail.
        QVERIFY(TransferRecorder::waitFor([&] { return recorder->endCount == 2; }));
        QCOMPARE(recorder->notFailedOnce(true), QStringList());
    }

    void brokenDataFailsTheRest() {
        receive(3, false, [&](LegacyScript &peer) {
            peer.item(5000, QStringLiteral("a"), 3003);
            peer.item(10, QStringLiteral("b"), 3003);
            peer.item(10, QStringLiteral("c"), 3004, 1);
            QCOMPARE(peer.answer(), 1102);
            // Only 100 of the 5000 bytes arrive before the peer goes away. The item under way and
            // the two not yet begun must all end as failed, which makes three.
            peer.chunk(pattern(100, 1));
            peer.ack();
        });
        QVERIFY(TransferRecorder::waitFor([&] { return recorder->endCount == 3; }));
        QCOMPARE(recorder->notFailedOnce(true), QStringList());
        QVERIFY(!QFile::exists(recv->filePath("a")));
    }

    void askedThenRejected() {
        setSettings(false);
        int answer = 0;
        std::unique_ptr<AcceptFiles> offer;
        std::thread decision;
        connect(
            window.get(), &QuillmarWindowSignals::sigRequstRecvFiles, this,
            [&](AcceptFiles *record) {
                offer.reset(record);
                // The refusal runs on its own thread because the script, on the test thread, has
                // to go on and read the answer. The offer is owned by this test and used by that
                // thread, so it is inspected only after the join.
                decision = std::thread([&] {
                    legacy.startHandleRecvFile(false, offer->device, offer->scrambled, offer->files,
                                               offer->client);
                });
            },
            Qt::SingleShotConnection);
        // A legacy offer from a sender that claims data version 4.
        receive(
            2, false,
            [&](LegacyScript &peer) {
                peer.item(10, QStringLiteral("a"), 3003);
                peer.item(10, QStringLiteral("b"), 3004, 1);
                QVERIFY(TransferRecorder::waitFor([&] { return offer != nullptr; }, 5000));
                answer = peer.answer();
            },
            4);
        decision.join();
        QCOMPARE(answer, 1103);
        QVERIFY(!offer->isStreamOffer());
        // The claimed version 4 must not survive in an offer that came in the legacy way, or later
        // code could take its sender for one that speaks a newer protocol.
        QVERIFY(offer->device.getDataVersion() <= 3);
        QCOMPARE(offer->files.size(), size_t(2));
        QVERIFY(TransferRecorder::waitFor([&] { return recorder->endCount == 2; }));
        for (const auto &item : recorder->side(true))
            QVERIFY(!item.completed);
    }

    // The chunk sender against a scripted receiver: what goes on the wire for
    // one file, and what it returns.
    void chunkSender_data() {
        QTest::addColumn<qint64>("announced");
        QTest::addColumn<qint64>("onDisk");
        QTest::addColumn<int>("cancelAfter"); // acknowledge 6 after this many chunks, 0 never
        QTest::addColumn<bool>("scrambled");
        QTest::addColumn<qint64>("result");
        QTest::addColumn<int>("endCode");
        QTest::addColumn<qint64>("bytesOnWire");
        const qint64 chunk = 2097140;
        QTest::newRow("empty") << qint64(0) << qint64(0) << 0 << false << qint64(0) << 2 << qint64(0);
        QTest::newRow("two chunks and a bit")
            << 2 * chunk + 3 << 2 * chunk + 3 << 0 << false << 2 * chunk + 3 << 2 << 2 * chunk + 3;
        QTest::newRow("scrambled") << qint64(5000) << qint64(5000) << 0 << true << qint64(5000) << 2
                                   << qint64(5000);
        QTest::newRow("source grew: only the offer")
            << qint64(1000) << qint64(9000) << 0 << false << qint64(1000) << 2 << qint64(1000);
        QTest::newRow("source shrank: end code 3")
            << qint64(9000) << qint64(1000) << 0 << false << qint64(1000) << 3 << qint64(1000);
        // One chunk is on the wire when the 6 arrives, but it is not counted as sent: the result
        // is 0 although 2097140 bytes went out.
        QTest::newRow("receiver cancels") << 3 * chunk << 3 * chunk << 1 << false << qint64(0) << 3 << chunk;
        // onDisk -1: the source does not exist. Even an empty one ends with 3, so a
        // receiver stops a folder exactly where the sender stops it.
        QTest::newRow("missing empty source: end code 3")
            << qint64(0) << qint64(-1) << 0 << false << qint64(-3) << 3 << qint64(0);
        QTest::newRow("missing source: end code 3")
            << qint64(500) << qint64(-1) << 0 << false << qint64(-3) << 3 << qint64(0);
    }
    void chunkSender() {
        QFETCH(qint64, announced);
        QFETCH(qint64, onDisk);
        QFETCH(int, cancelAfter);
        QFETCH(bool, scrambled);
        QFETCH(qint64, result);
        QFETCH(int, endCode);
        QFETCH(qint64, bytesOnWire);
        // An onDisk of -1 becomes an empty pattern, and the file is not created below, which
        // separates a missing source from an empty one.
        const QByteArray bytes = pattern(std::max<qint64>(onDisk, 0), 20);
        const QString path = recv->filePath("source.bin");
        if (onDisk >= 0) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        LFile item;
        item.setPath(path);
        item.setFileSize(announced);
        const ChunkRun run = sendChunks(item, announced, scrambled, cancelAfter);
        QCOMPARE(run.sent, result);
        QCOMPARE(run.code, endCode);
        QCOMPARE(run.wire.size(), bytesOnWire);
        QCOMPARE(run.wire, bytes.left(static_cast<int>(bytesOnWire)));
        // A 6 from the receiver clears this flag on the item. A missing or shortened source leaves
        // it set, so only a cancel turns it off.
        QCOMPARE(item.isNextStep(), cancelAfter == 0);
    }

    // An item cancelled on this side ends its file with 3 even when nothing is
    // left to send (an empty file, or the cancel came after the last chunk), so
    // a receiver inside a folder stops where the sender stops.
    void cancelledHereEndsWith3_data() {
        QTest::addColumn<qint64>("size");
        QTest::newRow("empty file") << qint64(0);
        QTest::newRow("file") << qint64(3000);
    }
    void cancelledHereEndsWith3() {
        QFETCH(qint64, size);
        const QString path = recv->filePath("cancelled.bin");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(pattern(size, 21));
        }
        LFile item;
        item.setPath(path);
        item.setFileSize(size);
        // Clears the same flag before sending starts, which stands for a cancel on this side. The
        // peer is told never to answer 6, so the end code 3 can only come from the item.
        item.setNextStep(false);
        const ChunkRun run = sendChunks(item, size, false, 0);
        QCOMPARE(run.code, 3);
        QCOMPARE(run.sent, LegacyFileTransfer::resultFailed);
    }

    void mediaIdsAreRecorded() {
        const QByteArray photo = pattern(3000, 13);
        receive(3, false, [&](LegacyScript &peer) {
            peer.item(photo.size(), QStringLiteral("p.jpg"), 3001, 0, 77);
            peer.item(photo.size(), QStringLiteral("q.jpg"), 3002);        // no id
            peer.item(photo.size(), QStringLiteral("r.jpg"), 3001, 0, 78); // cut short
            QCOMPARE(peer.answer(), 1102);
            QVERIFY(peer.file(photo));
            peer.endByte();
            QVERIFY(peer.file(photo));
            peer.endByte();
            peer.chunk(photo.left(10));
            peer.ack();
            peer.end(3);
            peer.endByte();
        });
        QCOMPARE(readFile(recv->filePath("p.jpg")), photo);
        QVERIFY(MediaIdPathDBUtil().isIdExists(77));
        QVERIFY(!MediaIdPathDBUtil().isIdExists(78));
        // q.jpg was announced without an id and arrived whole; it must not leave a record under
        // -1.
        QVERIFY(!MediaIdPathDBUtil().isIdExists(-1));
        // The same id again: one record stays.
        QVERIFY(
            !MediaIdPathDBUtil().addMediaIdPath(77, QStringLiteral("p.jpg"), QString(), QDateTime(), true));
    }
};

QTEST_GUILESS_MAIN(LegacyTransferTest)
#include "tst_legacytransfer.moc"
