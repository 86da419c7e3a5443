// The stream protocol end to end over a loopback socket pair: the real sender
// against the real receiver, and a scripted sender for what ours never sends.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <thread>

#include "core/config.h"
#include "core/device.h"
#include "core/iointer.h"
#include "core/lfile.h"
#include "core/mutils.h"
#include "core/tcpclient.h"
#include "file/customdatastream.h"
#include "file/filesend.h"
#include "file/fileserver.h"
#include "file/filetransfer.h"
#include "protocol/quillmarwindowsignals.h"
#include "support/filebytes.h"
#include "support/hostilenames.h"
#include "support/transferrecorder.h"

namespace {

// The parent folders are made first, so a test can name a nested path directly. A failed check
// returns from this helper only, and the calling test goes on.
void writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The size is read from disk at the time of the call, so the file must have been written before.
// For a path that does not exist QFileInfo gives 0, which is why missingSourceSendsTheStopMarker
// builds its item by hand.
LFile *fileItem(const QString &path, const QString &name = QString()) {
    auto *item = new LFile();
    item->setPath(path);
    item->setFileName(name.isEmpty() ? QFileInfo(path).fileName() : name);
    item->setFileSize(QFileInfo(path).size());
    return item;
}

// No size is set here. The length that the offer carries for a folder is the sum of its files, as
// senderWireFormat checks.
LFile *folderItem(const QString &path) {
    auto *item = new LFile();
    item->setPath(path);
    item->setFileName(QFileInfo(path).fileName());
    item->setIsDirectory(true);
    return item;
}

// Reads chunks as a receiver does until `bytes` arrived or a length that is
// no chunk (the stop marker) came; the lengths in order.
QList<int> readChunks(const CustomDataStream &in, qsizetype bytes, QByteArray &data) {
    // The loop counts what data already holds, so callers pass it empty. With bytes at 0 nothing
    // is read from the stream.
    QList<int> lengths;
    while (data.size() < bytes) {
        const int n = in.readInt();
        // The length is recorded before it is judged, so a stop marker ends up as the last entry,
        // as in {10, -2}, and the caller can compare it.
        lengths << n;
        if (n < 1 || n > 1048576)
            break;
        // The buffer can stay uninitialised because readFully has to fill all n bytes or throw
        // before it is appended.
        QByteArray body(n, Qt::Uninitialized);
        in.readFully(body.data(), n);
        data += body;
    }
    return lengths;
}

// A source that gives its first chunk at once and then waits for the test.
class GateSource : public IOInter {
public:
    explicit GateSource(QByteArray bytes) : bytes(std::move(bytes)) {}
    // Going back to 0 also lets the next read pass without waiting, because the gate looks at the
    // position only.
    qint64 setSeek(qint64 p) override { return pos = p; }
    qint64 getSeek() const override { return pos; }
    int read(void *buffer, int len) override {
        // The first read starts at position 0 and passes. Later ones block until release, which
        // holds the sender in the middle of the file for as long as the test needs.
        if (pos > 0) {
            std::unique_lock<std::mutex> lock(mutex);
            opened.wait(lock, [this] { return open; });
        }
        // At the end of the bytes this is 0, so a further read copies nothing and reports 0.
        const int n = static_cast<int>(std::min<qint64>(len, bytes.size() - pos));
        memcpy(buffer, bytes.constData() + pos, static_cast<size_t>(n));
        pos += n;
        return n;
    }
    // The source is only ever read in these tests; the interface asks for the rest.
    int write(const char *, int) override { return 0; }
    qint64 getFileSize() const override { return bytes.size(); }
    void close() override {}
    void release() {
        // The flag changes under the mutex so that a reader between testing it and going to sleep
        // cannot miss the wake-up. It is never reset: after one release all reads pass.
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        opened.notify_all();
    }

private:
    QByteArray bytes;
    qint64 pos = 0;
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
};

} // namespace

// Each test lays out files in src, lets bytes cross a socket pair and then looks at recv and at
// what the recorder noted for each side. exchange joins our sender to our receiver, receiveFrom
// puts a script in the sender's place, and the wire tests read our sender's bytes by hand.
// Transfers run on threads of their own while the test thread waits through
// TransferRecorder::waitFor. The threads use locals of the test by reference, so they have to be
// joined before it returns.
class StreamTransferTest : public QObject {
    Q_OBJECT

private:
    // Runs one exchange: our sender on one end, our receiver (after reading
    // the handshake as the TCP port does) on the other.
    void exchange(std::vector<LFile *> items) {
        // The two descriptors are connected ends of one local stream. Each side wraps its own in a
        // TCPClient, so no port or network is needed.
        int fds[2];
        QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
        std::atomic<bool> senderDone{false};
        std::atomic<bool> receiverDone{false};
        Device identity;
        identity.setDevName(QStringLiteral("sender-pc"));
        identity.setDevIp(QStringLiteral("10.0.0.1"));
        identity.setDataVersion(4);
        Device target;
        target.setDevName(QStringLiteral("receiver-pc"));
        target.setDataVersion(4);
        // Cleared before the sender starts, so a result of the previous exchange cannot be taken
        // for this one.
        delivered = false;
        std::thread sender([&, items] {
            // The result is stored before senderDone is set. Whoever sees senderDone can therefore
            // read delivered.
            delivered = send.send(identity, target, std::make_unique<TCPClient>(fds[0]), items);
            senderDone = true;
        });
        // An exception that left this thread function would end the whole program, so failures
        // while reading the handshake are caught and turned into a close.
        std::thread receiver([&] {
            auto client = std::make_unique<TCPClient>(fds[1]);
            CustomDataStream stream(client.get());
            Device from;
            try {
                // Every way out sets receiverDone, also this early one; otherwise the wait below
                // would run to its limit for a handshake that was already refused.
                if (stream.readInt() != -2) {
                    client->close();
                    receiverDone = true;
                    return;
                }
                // Only the name, the address and the data version are carried over into the
                // Device. A key missing from the JSON gives an empty string or 0.
                const QJsonObject json =
                    QJsonDocument::fromJson(QByteArray::fromStdString(stream.readString())).object();
                from.setDevName(json.value(QStringLiteral("devName")).toString());
                from.setDevIp(json.value(QStringLiteral("devIp")).toString());
                from.setDataVersion(json.value(QStringLiteral("dataVersion")).toInt());
            } catch (const std::exception &) {
                client->close();
                receiverDone = true;
                return;
            }
            server.handleVersion1(from, std::move(client));
            receiverDone = true;
        });
        // The condition does work as well: it takes an offer over from the recorder into answers.
        // The list is cleared in the same step so that the next poll does not take the same offer
        // again.
        const bool finished = TransferRecorder::waitFor([&] {
            if (!recorder->offers.empty()) {
                AcceptFiles *offer = recorder->offers.front();
                recorder->offers.clear();
                answers.push_back(offer);
            }
            return senderDone && receiverDone;
        });
        // Threads may still be blocked in a read or write on the pair. Shutting down both ends
        // wakes them, so the joins below can return even when the exchange got stuck.
        if (!finished) {
            ::shutdown(fds[0], SHUT_RDWR);
            ::shutdown(fds[1], SHUT_RDWR);
        }
        sender.join();
        receiver.join();
        // Checked only after the joins: a failing QVERIFY returns at once, and destroying a
        // std::thread that is still joinable terminates the program.
        QVERIFY(finished);
        // Let the queued releases run behind the end signals.
        QCoreApplication::processEvents();
    }

    // Runs our receiver on one end while script plays a sender on the other,
    // after the handshake (the TCP port reads that). The sender's end closes
    // once the receiver has ended, unless script closes it first.
    // stallMs: the receive time-out that the TCP port gives a handed-on connection.
    void receiveFrom(const std::function<void(TCPClient &, CustomDataStream &)> &script, int stallMs = 0) {
        int fds[2];
        QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
        std::atomic<bool> done{false};
        std::thread receiver([&] {
            // The receiver starts after the handshake, with an empty Device as the sender's
            // identity.
            auto served = std::make_unique<TCPClient>(fds[1]);
            served->setReceiveTimeout(stallMs);
            server.handleVersion1(Device(), std::move(served));
            done = true;
        });
        // The peer is used on the test's own thread, so checks inside script run there too.
        TCPClient peer(fds[0]);
        CustomDataStream out(&peer);
        // A failed check returns from this lambda only: the receiver is still joined.
        [&]() {
            try {
                script(peer, out);
            } catch (const std::exception &e) {
                QFAIL(e.what());
            }
        }();
        const bool finished = TransferRecorder::waitFor([&] { return done.load(); });
        // Only the receiver's end is shut down, as that is where its thread would be blocked. The
        // other descriptor may already have been closed by script.
        if (!finished)
            ::shutdown(fds[1], SHUT_RDWR);
        receiver.join();
        // This comes after the join, so a receiver that ends by itself never saw the connection
        // close. Where script closed the peer, this is a second close on the same client.
        peer.close();
        QVERIFY(finished);
        QCoreApplication::processEvents();
    }

    // Sends an unscrambled offer of files; the receiver's answer.
    static int offer(CustomDataStream &out, const QJsonArray &files) {
        // The order is the protocol's: the code for an offer, the flag for scrambling, then the
        // JSON text. Only then does the receiver answer with one number, which is 1102 when it
        // accepts.
        out.writeInt(1101);
        out.writeBoolean(false);
        out.writeString(QJsonDocument(QJsonObject{{"files", files}}).toJson().toStdString());
        return out.readInt();
    }

    // recv must exist already, because its path is read here. With acceptAtOnce the receiver
    // answers an offer itself; without it the offer goes out through sigRequstRecvFiles and waits
    // for startReceiveFile.
    void setSettings(bool acceptAtOnce, bool scrambled) {
        Config *config = Config::instance();
        // Config is one shared instance, so its fields are changed under its own mutex.
        QMutexLocker lock(&config->mutex);
        config->filePath = recv->path();
        config->configDir = home.path();
        config->accept_recv_files = acceptAtOnce;
        config->enc_data = scrambled;
    }

    // Members are destroyed in reverse order: recv, which lies inside home, goes before it, and
    // the recorder goes before the window whose pointer it was given. Keep that order when adding
    // members.
    QTemporaryDir home;
    std::unique_ptr<QTemporaryDir> recv;
    std::unique_ptr<QTemporaryDir> src;
    std::unique_ptr<QuillmarWindowSignals> window;
    std::unique_ptr<TransferRecorder> recorder;
    // Offers that the wait in exchange picked up; emptied before each test.
    std::vector<AcceptFiles *> answers;
    // What the sender of the last exchange said: whether the receiver got every item whole.
    std::atomic<bool> delivered{false};
    // One sender and one receiver serve all the tests, so state they keep carries over from one
    // test to the next.
    FileSend send;
    FileServer server;

private slots:
    // The window is made once for all tests, whereas each test gets a new recorder on it.
    // Connections a test makes to the window can therefore outlast that test.
    void initTestCase() { window = std::make_unique<QuillmarWindowSignals>(); }

    void init() {
        // Inside a private folder, so the escape check never sees another program's files beside it.
        recv = std::make_unique<QTemporaryDir>(home.path() + QStringLiteral("/recv-XXXXXX"));
        // The source folder lies outside home, apart from the receive folder.
        src = std::make_unique<QTemporaryDir>();
        recorder = std::make_unique<TransferRecorder>(window.get());
        answers.clear();
        // Last, because it needs the new recv. The default is to accept at once and send
        // unscrambled.
        setSettings(true, false);
    }

    // The sizes sit around the chunk limit of 1048576 bytes. Nothing moves for 0, one full chunk
    // must not be followed by an empty one, and 3 * 1048576 + 5 = 3145733 bytes need a fourth
    // chunk of 5.
    void oneFile_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("scrambled");
        QTest::newRow("empty") << qint64(0) << false;
        QTest::newRow("one byte") << qint64(1) << false;
        QTest::newRow("exactly one chunk") << qint64(1048576) << false;
        QTest::newRow("three chunks and a bit") << qint64(3 * 1048576 + 5) << false;
        QTest::newRow("scrambled") << qint64(2 * 1048576 + 300) << true;
    }
    void oneFile() {
        QFETCH(qint64, size);
        QFETCH(bool, scrambled);
        setSettings(true, scrambled);
        const QByteArray bytes = pattern(size, 1);
        writeFile(src->filePath("data.bin"), bytes);
        exchange({fileItem(src->filePath("data.bin"))});

        const auto received = recorder->side(true);
        const auto sent = recorder->side(false);
        QCOMPARE(received.size(), size_t(1));
        QCOMPARE(sent.size(), size_t(1));
        // One end signal and no more: a second one would report the same transfer twice.
        QCOMPARE(received[0].ends, 1);
        QVERIFY(received[0].completed);
        QCOMPARE(received[0].path, recv->filePath("data.bin"));
        QCOMPARE(received[0].userName, QStringLiteral("sender-pc"));
        QCOMPARE(sent[0].ends, 1);
        QVERIFY(sent[0].completed);
        QCOMPARE(readFile(recv->filePath("data.bin")), bytes);
        QVERIFY(delivered);
        // Progress only rises, never 0, ends at 100 for data that moved.
        for (int i = 1; i < received[0].progress.size(); ++i)
            QVERIFY(received[0].progress[i] > received[0].progress[i - 1]);
        // An empty file may report no progress at all, and last() must not be called on an empty
        // list.
        if (size > 0)
            QCOMPARE(received[0].progress.last(), 100);
        QVERIFY(!received[0].progress.contains(0));
    }

    // The item has no path: its bytes come from memory. The size has to be set by hand because
    // there is no file to ask.
    void inMemoryItemScrambled() {
        setSettings(true, true);
        const QByteArray bytes = pattern(700000, 7);
        auto *item = new LFile();
        item->setFileName(QStringLiteral("pasted.png"));
        item->setByteArray(bytes);
        item->setFileSize(bytes.size());
        exchange({item});
        QCOMPARE(readFile(recv->filePath("pasted.png")), bytes);
        QVERIFY(recorder->side(true)[0].completed);
    }

    void nestedFolder() {
        const QString root = src->filePath("photos");
        const QByteArray a = pattern(3 * 1048576, 2);
        const QByteArray b = pattern(12345, 3);
        writeFile(root + "/a.bin", a);
        writeFile(root + "/sub/deeper/b.bin", b);
        writeFile(root + "/sub/empty.txt", QByteArray());
        QVERIFY(QDir().mkpath(root + "/sub/nothing"));
        const QByteArray after = pattern(999, 4);
        writeFile(src->filePath("after.txt"), after);
        // A file follows the folder on the same stream. If the receiver took one byte too many or
        // too few for the folder, the next length would be read from the wrong place and after.txt
        // would not arrive.
        exchange({folderItem(root), fileItem(src->filePath("after.txt"))});

        const auto received = recorder->side(true);
        QCOMPARE(received.size(), size_t(2));
        QVERIFY(received[0].completed);
        QVERIFY(!received[0].isFile);
        // The folder counts as one item whose size is the sum of its files: 3145728 + 12345 + 0 =
        // 3158073 bytes.
        QCOMPARE(received[0].size, qint64(a.size() + b.size()));
        QCOMPARE(received[0].path, recv->filePath("photos"));
        QCOMPARE(readFile(recv->filePath("photos/a.bin")), a);
        QCOMPARE(readFile(recv->filePath("photos/sub/deeper/b.bin")), b);
        QVERIFY(QFileInfo(recv->filePath("photos/sub/empty.txt")).isFile());
        // No chunk is sent for an empty file, so the receiver has to create it from the offer
        // alone.
        QCOMPARE(QFileInfo(recv->filePath("photos/sub/empty.txt")).size(), qint64(0));
        QVERIFY(received[1].completed);
        QCOMPARE(readFile(recv->filePath("after.txt")), after);
        QVERIFY(recorder->side(false)[0].completed);
    }

    // With no files there are no bytes, hence no progress, yet the item must still end as
    // completed and leave a folder behind.
    void emptyFolder() {
        QVERIFY(QDir().mkpath(src->filePath("hollow")));
        exchange({folderItem(src->filePath("hollow"))});
        const auto received = recorder->side(true);
        QCOMPARE(received.size(), size_t(1));
        QVERIFY(received[0].completed);
        QVERIFY(received[0].progress.isEmpty());
        QVERIFY(QFileInfo(recv->filePath("hollow")).isDir());
    }

    void existingNamesAreKept() {
        writeFile(recv->filePath("report.pdf"), "old");
        writeFile(recv->filePath("photos/x"), "old folder");
        const QByteArray bytes = pattern(5000, 5);
        writeFile(src->filePath("report.pdf"), bytes);
        writeFile(src->filePath("photos/y"), bytes);
        exchange({fileItem(src->filePath("report.pdf")), folderItem(src->filePath("photos"))});
        const auto received = recorder->side(true);
        // The counter goes in front of the suffix for a file and at the end of the name for a
        // folder.
        QCOMPARE(received[0].path, recv->filePath("report(1).pdf"));
        QCOMPARE(received[1].path, recv->filePath("photos(1)"));
        QCOMPARE(readFile(recv->filePath("report.pdf")), QByteArray("old"));
        QCOMPARE(readFile(recv->filePath("report(1).pdf")), bytes);
        QCOMPARE(readFile(recv->filePath("photos/x")), QByteArray("old folder"));
        QCOMPARE(readFile(recv->filePath("photos(1)/y")), bytes);
        // An incoming folder gets a new name as a whole and is not merged into the one already
        // there.
        QVERIFY(!QFileInfo::exists(recv->filePath("photos/y")));
    }

    void askedAndRejected() {
        setSettings(false, false);
        writeFile(src->filePath("no.txt"), "never");
        std::thread answer;
        // The window answers on a thread of its own.
        recorder->onProgress = nullptr;
        // The test object is the context, so the slot runs on the test's thread and answer is
        // assigned and joined on that thread. The connection ends after one call, which keeps a
        // slot that refers to this test's locals from being called by a later one.
        connect(
            window.get(), &QuillmarWindowSignals::sigRequstRecvFiles, this,
            [&](AcceptFiles *offer) {
                answer = std::thread([this, offer] {
                    QVERIFY(offer->isStreamOffer());
                    QCOMPARE(offer->files.size(), size_t(1));
                    // The last argument is the user's answer, here a refusal. The offer hands over
                    // its transfer, files and stream for this call and is deleted only afterwards.
                    server.startReceiveFile(offer->fileTransfer, offer->files, offer->customDataStream,
                                            offer->scrambled, false);
                    delete offer;
                });
            },
            Qt::SingleShotConnection);
        exchange({fileItem(src->filePath("no.txt"))});
        answer.join();
        // A rejected stream offer leaves nothing in the window, on either side.
        QVERIFY(recorder->items.empty());
        // A refusal counts as not delivered for the sender too.
        QVERIFY(!delivered);
        QVERIFY(!QFileInfo::exists(recv->filePath("no.txt")));
    }

    void askedAndAccepted() {
        setSettings(false, true);
        const QByteArray bytes = pattern(1500000, 9);
        writeFile(src->filePath("yes.bin"), bytes);
        std::thread answer;
        connect(
            window.get(), &QuillmarWindowSignals::sigRequstRecvFiles, this,
            [&](AcceptFiles *offer) {
                answer = std::thread([this, offer] {
                    // The same path as for a refusal, with true as the answer. The scrambled flag
                    // is the one that came with the offer, so the bytes are read the way they were
                    // sent.
                    server.startReceiveFile(offer->fileTransfer, offer->files, offer->customDataStream,
                                            offer->scrambled, true);
                    delete offer;
                });
            },
            Qt::SingleShotConnection);
        exchange({fileItem(src->filePath("yes.bin"))});
        // exchange waits for the sender and for handleVersion1, not for this thread. It is joined
        // before the file is read, because the file may be written on it.
        answer.join();
        QCOMPARE(readFile(recv->filePath("yes.bin")), bytes);
        QVERIFY(recorder->side(true)[0].completed);
        QVERIFY(recorder->side(false)[0].completed);
    }

    // Cancelling one item must end that item alone and leave the stream usable for the next.
    void receiverCancelsMidFile() {
        const QByteArray big = pattern(5 * 1048576, 11);
        // Without the gate the sender could push all five chunks before the cancel request reached
        // it, and the file might arrive whole.
        auto gate = std::make_shared<GateSource>(big);
        auto *first = new LFile();
        first->setFileName(QStringLiteral("big.bin"));
        // The item receives a plain pointer; the shared pointers held by the test and by the
        // callbacks keep the source alive while the sender reads from it.
        first->setIoInter(gate.get());
        first->setType(LFile::IO_INTER);
        first->setFileSize(big.size());
        const QByteArray next = pattern(4000, 12);
        writeFile(src->filePath("next.txt"), next);
        // The callback takes its own share, so the source also outlives this function for as long
        // as the recorder keeps the callback.
        std::shared_ptr<GateSource> g = gate;
        recorder->onProgress = [g](TransferRecorder::Item &item) {
            // Progress can be reported again after the cancel. Clearing the handle makes the
            // request, and the timer that opens the gate, happen once.
            if (item.left && item.handle && item.name == QLatin1String("big.bin")) {
                item.handle->cancelFileTransfer();
                item.handle = nullptr;
                // Let the sender go on only once the cancel request is on its way.
                QTimer::singleShot(100, [g] { g->release(); });
            }
        };
        exchange({first, fileItem(src->filePath("next.txt"))});
        const auto received = recorder->side(true);
        const auto sent = recorder->side(false);
        QCOMPARE(received.size(), size_t(2));
        QCOMPARE(received[0].ends, 1);
        QVERIFY(!received[0].completed);
        // A cancelled item reports no path.
        QVERIFY(received[0].path.isEmpty());
        QCOMPARE(sent[0].ends, 1);
        QVERIFY(!sent[0].completed);
        QVERIFY(received[1].completed);
        QCOMPARE(readFile(recv->filePath("next.txt")), next);
        // One item of the two did not arrive: the send is no success.
        QVERIFY(!delivered);
    }

    void unwritableFolderKeepsTheStreamInStep() {
        // A plain file stands where a parent folder would be needed, so nothing can be created
        // below it. Unlike missing permissions, this also holds when the tests run as root.
        QFile blocker(recv->filePath("blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        {
            // The lock ends with this block. If it were still held during exchange, transfer code
            // that takes it would wait for this thread, which is itself waiting there.
            QMutexLocker lock(&Config::instance()->mutex);
            Config::instance()->filePath = recv->filePath("blocker/in");
        }
        // 2097153 bytes make three chunks, the last with a single byte, so the receiver has to
        // throw away several chunks per item and not just one.
        const QByteArray bytes = pattern(2 * 1048576 + 1, 16);
        writeFile(src->filePath("a.bin"), bytes);
        writeFile(src->filePath("dir/b.bin"), bytes);
        exchange({fileItem(src->filePath("a.bin")), folderItem(src->filePath("dir")),
                  fileItem(src->filePath("a.bin"))});
        const auto received = recorder->side(true);
        QCOMPARE(received.size(), size_t(3));
        for (const auto &item : received) {
            // The second file fails like the first, since the folder stays unwritable, but each
            // item still gets its own end.
            QCOMPARE(item.ends, 1);
            QVERIFY(!item.completed);
        }
        // The sender got through every byte: the receiver kept reading.
        for (const auto &item : recorder->side(false))
            QVERIFY(item.completed);
    }

    void missingSourceSendsTheStopMarker() {
        auto *gone = new LFile();
        gone->setPath(src->filePath("gone.bin"));
        gone->setFileName(QStringLiteral("gone.bin"));
        // The offer promises 4096 bytes that the sender cannot read. The receiver must learn that
        // none will come, or it would take what follows for this file's data.
        gone->setFileSize(4096);
        const QByteArray next = pattern(100, 13);
        writeFile(src->filePath("next.txt"), next);
        exchange({gone, fileItem(src->filePath("next.txt"))});
        const auto received = recorder->side(true);
        QVERIFY(!received[0].completed);
        QVERIFY(received[1].completed);
        QCOMPARE(readFile(recv->filePath("next.txt")), next);
    }

    void sourceLongerThanOfferSendsOnlyTheOffer() {
        const QByteArray bytes = pattern(3000, 14);
        writeFile(src->filePath("grows.bin"), bytes);
        LFile *item = fileItem(src->filePath("grows.bin"));
        item->setFileSize(1000); // the file grew after it was picked
        const QByteArray next = pattern(100, 15);
        writeFile(src->filePath("next.txt"), next);
        // Were all 3000 bytes sent, the receiver would stop after the 1000 it was promised and
        // read the rest as the start of next.txt.
        exchange({item, fileItem(src->filePath("next.txt"))});
        const auto received = recorder->side(true);
        QVERIFY(received[0].completed);
        QCOMPARE(readFile(recv->filePath("grows.bin")), bytes.left(1000));
        QVERIFY(received[1].completed);
        QCOMPARE(readFile(recv->filePath("next.txt")), next);
    }

    // A scripted sender: names that must not leave the receive folder. Each
    // hostile item is followed by a good one that must arrive intact.
    void hostileNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("folder");
        // Each name is tried twice, as the name of a file and as the name of a child inside a
        // folder. The single dot and the empty name are added because they name no file of their
        // own.
        const QStringList names = HostileNames::climbing() + QStringList{QStringLiteral("."), QString()};
        for (const QString &name : names) {
            QTest::newRow(qPrintable("file " + name.left(20))) << name << false;
            QTest::newRow(qPrintable("child " + name.left(20))) << name << true;
        }
        QTest::newRow("folder name ../up") << QStringLiteral("../up") << true;
    }
    void hostileNames() {
        QFETCH(QString, name);
        QFETCH(bool, folder);
        // The name in the table is turned into what is really sent, with the receive folder known
        // only now that the test runs.
        const QString wire = HostileNames::onWire(name, recv->path());
        const QByteArray evil = pattern(2 * 1048576 + 7, 20);
        const QByteArray good = pattern(5000, 21);

        QJsonArray files;
        // A file is type 5 and a folder type 6. For a child row the folder has the harmless name
        // box and the child carries the hostile one; for ../up it is the other way round.
        QJsonObject first{{"fileId", "1"},
                          {"name", folder ? (name == "../up" ? wire : QStringLiteral("box")) : wire},
                          {"length", evil.size()},
                          {"fileType", folder ? 6 : 5}};
        if (folder)
            first.insert("children",
                         QJsonArray{QJsonObject{{"name", name == "../up" ? QStringLiteral("in.bin") : wire},
                                                {"length", evil.size()},
                                                {"fileType", 5}}});
        files.append(first);
        files.append(
            QJsonObject{{"fileId", "2"}, {"name", "good.bin"}, {"length", good.size()}, {"fileType", 5}});
        receiveFrom([&](TCPClient &, CustomDataStream &out) {
            QCOMPARE(offer(out, files), 1102);
            // All the bytes of the refused item are sent as well: 2097159 bytes as two full chunks
            // and one of 7. The receiver has to read and drop them to find good.bin behind them.
            for (const QByteArray *bytes : {&evil, &good}) {
                for (int at = 0; at < bytes->size(); at += 1048576) {
                    const int n = std::min(1048576, static_cast<int>(bytes->size()) - at);
                    out.writeInt(n);
                    out.write(bytes->constData() + at, static_cast<uint64_t>(n));
                }
            }
        });

        const auto received = recorder->side(true);
        QCOMPARE(received.size(), size_t(2));
        QCOMPARE(received[0].ends, 1);
        QVERIFY(!received[0].completed);
        QVERIFY(received[1].completed);
        QCOMPARE(readFile(recv->filePath("good.bin")), good);
        // Nothing outside the receive folder, nothing with the hostile bytes inside.
        QCOMPARE(HostileNames::escapes(recv->path(), evil), QStringList());
    }

    // The failure hits the first item, but the other two were accepted as well and must not stay
    // open in the window.
    void brokenStreamFailsEveryAnnouncedItem() {
        QJsonArray files;
        for (int i = 0; i < 3; ++i)
            files.append(QJsonObject{{"fileId", QString::number(i)},
                                     {"name", QString("f%1").arg(i)},
                                     {"length", 100000},
                                     {"fileType", 5}});
        receiveFrom([&](TCPClient &peer, CustomDataStream &out) {
            QCOMPARE(offer(out, files), 1102);
            const QByteArray part = pattern(500, 30);
            // The chunk announces 1000 bytes and the connection closes after 500, so the receiver
            // is cut off in the middle of a read.
            out.writeInt(1000);
            out.write(part.constData(), static_cast<uint64_t>(part.size()));
            peer.close();
        });
        // The end signals may arrive after the receiver's thread has finished, so they are waited
        // for before they are judged.
        QVERIFY(TransferRecorder::waitFor([&] { return recorder->endCount == 3; }));
        QCOMPARE(recorder->notFailedOnce(true), QStringList());
    }

    // The sender either closes the connection or keeps it open and goes silent. The first is seen
    // as an end of the stream, the second only through the receive time-out.
    void failedItemLeavesNoPartialFile_data() {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("stalled");
        QTest::newRow("file, sender gone") << false << false;
        QTest::newRow("file, sender stalled") << false << true;
        QTest::newRow("folder, sender gone") << true << false;
        QTest::newRow("folder, sender stalled") << true << true;
    }

    void failedItemLeavesNoPartialFile() {
        // A truncated file under the real name would pass for a whole one.
        QFETCH(bool, folder);
        QFETCH(bool, stalled);
        QJsonObject item{{"fileId", "0"}, {"name", "part.bin"}, {"length", 100000}, {"fileType", 5}};
        if (folder) {
            // The folder's length is the sum of its children, 500 + 100000.
            item =
                QJsonObject{{"fileId", "0"},
                            {"name", "box"},
                            {"length", 100500},
                            {"fileType", 6},
                            {"children", QJsonArray{QJsonObject{{"name", "whole.txt"}, {"length", 500}},
                                                    QJsonObject{{"name", "part.bin"}, {"length", 100000}}}}};
        }
        receiveFrom(
            [&](TCPClient &peer, CustomDataStream &out) {
                QCOMPARE(offer(out, QJsonArray{item}), 1102);
                // The first child is sent complete, so the failure comes when one file of the
                // folder is already finished.
                if (folder) {
                    out.writeInt(500);
                    const QByteArray whole = pattern(500, 40);
                    out.write(whole.constData(), static_cast<uint64_t>(whole.size()));
                }
                const QByteArray part = pattern(1000, 41);
                // This chunk is whole, with 1000 bytes announced and sent. It is the file that is
                // short, by 99000 bytes, so the receiver fails while waiting for the next length.
                out.writeInt(part.size());
                out.write(part.constData(), static_cast<uint64_t>(part.size()));
                // The end signal has to come while the connection is still open, which shows that
                // the time-out of 300 ms ended the item and not the close below.
                if (stalled) {
                    // Frozen: nothing more, and no close, until the receiver gave up.
                    QVERIFY(TransferRecorder::waitFor([&] { return recorder->endCount == 1; }));
                }
                peer.close();
            },
            stalled ? 300 : 0);
        QCOMPARE(recorder->notFailedOnce(true), QStringList());
        const QString base = folder ? recv->filePath("box") : recv->path();
        QVERIFY(!QFile::exists(base + QStringLiteral("/part.bin")));
        // Children that arrived whole stay on disk although their folder failed; only the
        // unfinished one is gone.
        if (folder)
            QCOMPARE(readFile(base + QStringLiteral("/whole.txt")), pattern(500, 40));
    }

    // The counterpart to brokenStreamFailsEveryAnnouncedItem, with the failure on the receiving
    // end. The empty file needs no bytes, yet it must fail too, because nobody is left to receive
    // it.
    void receiverGoneFailsEverySentItem() {
        const QByteArray bytes = pattern(3 * 1048576, 31);
        writeFile(src->filePath("a.bin"), bytes);
        writeFile(src->filePath("empty.txt"), QByteArray());
        int fds[2];
        QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
        std::atomic<bool> done{false};
        std::vector<LFile *> items{fileItem(src->filePath("a.bin")), fileItem(src->filePath("a.bin")),
                                   fileItem(src->filePath("empty.txt"))};
        std::thread sender([&] {
            delivered = send.send(Device(), Device(), std::make_unique<TCPClient>(fds[0]), items);
            done = true;
        });
        {
            TCPClient peer(fds[1]);
            CustomDataStream in(&peer);
            // The peer reads exactly what the sender writes before the data, in this order:
            // handshake code and text, offer code, flag and text. Then it accepts.
            QCOMPARE(in.readInt(), -2);
            in.readString();
            QCOMPARE(in.readInt(), 1101);
            in.readBoolean();
            in.readString();
            in.writeInt(1102);
            std::vector<char> some(1000);
            // The first chunk is announced as a full 1048576 bytes; the peer takes 1000 of them
            // and closes, so the sender is stopped in the middle of a chunk.
            QCOMPARE(in.readInt(), 1048576);
            in.readFully(some.data(), 1000);
            peer.close();
        }
        QVERIFY(TransferRecorder::waitFor([&] { return done.load(); }));
        sender.join();
        // The sender's return and the end signals are separate events, so each has its own wait.
        QVERIFY(TransferRecorder::waitFor([&] { return recorder->endCount == 3; }));
        QCOMPARE(recorder->notFailedOnce(false), QStringList());
        QVERIFY(!delivered);
    }

    void zeroLengthFolderHasNoProgress() {
        // A folder announced with length 0 whose child carries data.
        QJsonArray files{QJsonObject{
            {"fileId", "1"},
            {"name", "zero"},
            {"length", 0},
            {"fileType", 6},
            {"children", QJsonArray{QJsonObject{{"name", "c"}, {"length", 10}, {"fileType", 5}}}}}};
        // The script still sends the child's 10 bytes. The folder has to fail, since it holds more
        // than it announced, and no percentage may be reported, as a total of 0 gives none.
        receiveFrom([&](TCPClient &, CustomDataStream &out) {
            QCOMPARE(offer(out, files), 1102);
            out.writeInt(10);
            out.write("0123456789", 10);
        });
        const auto received = recorder->side(true);
        QCOMPARE(received.size(), size_t(1));
        QCOMPARE(received[0].ends, 1);
        QVERIFY(!received[0].completed);
        QVERIFY(received[0].progress.isEmpty());
    }

    // What our sender puts on the wire, read byte by byte as a phone would:
    // the handshake's keys and types, the offer's, the folder's relative child
    // names, 1 MiB chunks, nothing for an empty file, and the close at the end.
    void senderWireFormat() {
        const QString root = src->filePath("box");
        writeFile(root + "/empty.txt", QByteArray());
        const QByteArray three = pattern(3 * 1048576, 30);
        writeFile(root + "/sub/three.bin", three);
        const QByteArray five = pattern(5, 31);
        writeFile(src->filePath("five.bin"), five);
        int fds[2];
        QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
        Device identity;
        identity.setDevName(QStringLiteral("sender-pc"));
        identity.setDevIp(QStringLiteral("10.0.0.1"));
        identity.setDevPort(5678);
        identity.setDataVersion(4);
        // A negative value checks that the status goes out as it is and is not replaced or left
        // out.
        identity.setChargeStatus(-1);
        Device target;
        target.setDevName(QStringLiteral("phone"));
        target.setDataVersion(4);
        std::atomic<bool> senderDone{false};
        std::thread sender([&] {
            send.send(identity, target, std::make_unique<TCPClient>(fds[0]),
                      {folderItem(root), fileItem(src->filePath("five.bin"))});
            senderDone = true;
        });

        TCPClient peer(fds[1]);
        CustomDataStream in(&peer);
        QJsonObject handshake;
        QJsonObject offer;
        // Starts as true, so the later check for false passes only if the flag was really read
        // from the stream.
        bool scrambled = true;
        QList<int> chunks;
        QByteArray data;
        // A failed check returns from this lambda only: the sender is still joined.
        [&]() {
            try {
                QCOMPARE(in.readInt(), -2);
                const std::string text = in.readString();
                QVERIFY(text.find("\n    \"") != std::string::npos); // indented
                handshake = QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
                QCOMPARE(in.readInt(), 1101);
                scrambled = in.readBoolean();
                offer = QJsonDocument::fromJson(QByteArray::fromStdString(in.readString())).object();
                in.writeInt(1102);
                // The folder's 3145728 bytes and the 5 of the single file follow each other
                // without anything between them, so both items are read as one run.
                chunks = readChunks(in, three.size() + five.size(), data);
            } catch (const std::exception &e) {
                QFAIL(e.what());
            }
        }();
        // After a failed check the sender may still be waiting for an answer or for room in the
        // socket. Closing the peer first lets it end, so the join returns.
        peer.close();
        sender.join();
        QVERIFY(senderDone);

        // keys() returns the names sorted, so the expected list is in alphabetical order. A key
        // added to the handshake fails this check just as a missing one does.
        QCOMPARE(QStringList(handshake.keys()),
                 (QStringList{"batteryLevel", "chargeStatus", "dataVersion", "devBrotIp", "devIp", "devMode",
                              "devName", "devNetMask", "devPort", "uniqueUUid"}));
        for (const char *key : {"devName", "devIp", "devBrotIp", "devNetMask", "uniqueUUid"})
            QVERIFY2(handshake.value(key).isString(), key);
        for (const char *key : {"devMode", "devPort", "dataVersion", "batteryLevel", "chargeStatus"})
            QVERIFY2(handshake.value(key).isDouble(), key);
        QCOMPARE(handshake.value("devIp").toString(), QStringLiteral("10.0.0.1"));
        QCOMPARE(handshake.value("devPort").toInt(), 5678);
        QCOMPARE(handshake.value("chargeStatus").toInt(), -1);
        QVERIFY(!scrambled);

        QVERIFY(offer.value("fromDevice").isObject());
        QVERIFY(offer.value("toDevice").isObject());
        QCOMPARE(offer.value("toDevice").toObject().value("devName").toString(), QStringLiteral("phone"));
        const QJsonArray files = offer.value("files").toArray();
        QCOMPARE(files.size(), 2);
        // The ids are only checked for their form, 32 lower-case hex digits, because the test does
        // not know their values.
        const QRegularExpression id(QStringLiteral("^[0-9a-f]{32}$"));
        for (const QJsonValue &value : files) {
            const QJsonObject file = value.toObject();
            QVERIFY(id.match(file.value("fileId").toString()).hasMatch());
            QCOMPARE(file.value("toUser").toString(), QStringLiteral("phone"));
            QVERIFY(file.value("length").isDouble());
        }
        const QJsonObject folder = files[0].toObject();
        QCOMPARE(folder.value("name").toString(), QStringLiteral("box"));
        QCOMPARE(folder.value("fileType").toInt(), 6);
        QCOMPARE(folder.value("length").toInteger(), qint64(three.size()));
        const QJsonArray children = folder.value("children").toArray();
        QCOMPARE(children.size(), 2);
        // Whole objects are compared, so an extra key in a child would fail here as well.
        QCOMPARE(children[0].toObject(),
                 (QJsonObject{{"name", "empty.txt"}, {"length", 0}, {"fileType", 5}}));
        // The name is relative to the folder being sent, with a slash between the parts. The
        // subfolder gets no entry of its own.
        QCOMPARE(children[1].toObject(),
                 (QJsonObject{{"name", "sub/three.bin"}, {"length", three.size()}, {"fileType", 5}}));
        const QJsonObject single = files[1].toObject();
        QCOMPARE(single.value("name").toString(), QStringLiteral("five.bin"));
        QCOMPARE(single.value("fileType").toInt(), 5);
        QCOMPARE(single.value("length").toInteger(), qint64(5));
        QVERIFY(!single.contains("children"));

        // The first length belongs to three.bin, although empty.txt comes before it in the offer:
        // an empty file puts nothing on the wire, not even a length of 0.
        QCOMPARE(chunks, (QList<int>{1048576, 1048576, 1048576, 5}));
        QCOMPARE(data, three + five);
        QVERIFY(TransferRecorder::waitFor([&] { return recorder->endCount == 2; }));
        for (const auto &item : recorder->side(false))
            QVERIFY(item.completed);
    }

    // Small files of a folder go out gathered; the chunks on the wire are
    // still one length and its bytes per read, in walk order around a large
    // file, and a file that cannot be read ends the folder with the stop marker.
    void folderOfSmallFilesOnTheWire_data() {
        // missing is the index of a file to delete, or -1 for none; chunks lists the lengths
        // expected on the wire, a stop marker included.
        QTest::addColumn<QList<int>>("sizes");
        QTest::addColumn<int>("missing");
        QTest::addColumn<QList<int>>("chunks");
        // 1048579 bytes are sent as 1048576 and 3, and the file of 0 bytes leaves no entry, so six
        // files still give six lengths.
        QTest::newRow("small around a large one")
            << QList<int>{100, 5, 1048579, 1, 0, 7} << -1 << QList<int>{100, 5, 1048576, 3, 1, 7};
        // The 10 bytes of the first file arrive, and where a length of 20 would follow comes -2.
        QTest::newRow("a file gone after the walk") << QList<int>{10, 20, 30} << 1 << QList<int>{10, -2};
    }

    void folderOfSmallFilesOnTheWire() {
        QFETCH(QList<int>, sizes);
        QFETCH(int, missing);
        QFETCH(QList<int>, chunks);
        const QString root = src->filePath(QStringLiteral("small-%1").arg(QTest::currentDataTag()));
        QByteArray all;
        // all collects the bytes that are expected to arrive. The missing file is still written,
        // so that the sender's walk finds it, but its bytes are left out and the loop ends there.
        for (int i = 0; i < sizes.size(); ++i) {
            const QByteArray bytes = pattern(sizes[i], 40 + i);
            writeFile(root + QStringLiteral("/f%1.bin").arg(i), bytes);
            if (i != missing)
                all += bytes;
            else
                break;
        }
        int fds[2];
        QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
        Device identity;
        identity.setDevIp(QStringLiteral("10.0.0.1"));
        identity.setDataVersion(4);
        Device target;
        target.setDataVersion(4);
        std::thread sender(
            [&] { send.send(identity, target, std::make_unique<TCPClient>(fds[0]), {folderItem(root)}); });

        TCPClient peer(fds[1]);
        CustomDataStream in(&peer);
        QList<int> got;
        QByteArray data;
        [&]() {
            try {
                QCOMPARE(in.readInt(), -2);
                in.readString();
                QCOMPARE(in.readInt(), 1101);
                in.readBoolean();
                in.readString();
                // The moment matters: the offer has been read, so the sender has finished its
                // walk, and the answer has not been sent, so it has not started on the data.
                if (missing >= 0)
                    QVERIFY(QFile::remove(root + QStringLiteral("/f%1.bin").arg(missing)));
                in.writeInt(1102);
                // The stop marker comes after what could be read.
                got = readChunks(in, missing >= 0 ? all.size() + 1 : all.size(), data);
            } catch (const std::exception &e) {
                QFAIL(e.what());
            }
        }();
        peer.close();
        sender.join();
        // With a file missing, readChunks was asked for one byte more than can come, 11 and not
        // 10. That makes it read on to the marker, so got holds -2 too.
        QCOMPARE(got, chunks);
        QCOMPARE(data, all);
        QVERIFY(TransferRecorder::waitFor([&] { return recorder->endCount == 1; }));
        QCOMPARE(recorder->side(false).at(0).completed, missing < 0);
    }

    // A text message uses the same connection as an offer but another code, 1105, and gets no
    // answer.
    void textMessage() {
        int fds[2];
        QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
        {
            QMutexLocker lock(&Config::instance()->mutex);
            // The receiver unscrambles with the key in Config, so it has to be the one the message
            // is encoded with below.
            Config::instance()->messageKey = QStringLiteral("test-key");
        }
        QStringList messages;
        QStringList copies;
        // The test object is the context, so both slots run on the test's thread and the lists
        // need no lock. The mark added to the text records which side the message was shown on.
        connect(window.get(), &QuillmarWindowSignals::sigNewMessage, this,
                [&](Device, QString message, bool isLeft) { messages << message + (isLeft ? "<" : ">"); });
        connect(window.get(), &QuillmarWindowSignals::sigCopyText, this,
                [&](QString text) { copies << text; });
        std::thread receiver([&] { server.handleVersion1(Device(), std::make_unique<TCPClient>(fds[1])); });
        TCPClient peer(fds[0]);
        CustomDataStream out(&peer);
        out.writeInt(1105);
        out.writeBoolean(true);
        out.writeString(mUtils::encMessage(QStringLiteral("你好"), QStringLiteral("test-key")).toStdString());
        // The peer is still open here, so the receiver has to return after one message without
        // waiting for the connection to close.
        receiver.join();
        peer.close();
        // Only the copied text is waited for. The check of messages right after it relies on
        // sigNewMessage having been delivered by then.
        QVERIFY(TransferRecorder::waitFor([&] { return !copies.isEmpty(); }));
        QCOMPARE(messages, QStringList{QStringLiteral("你好<")});
        QCOMPARE(copies, QStringList{QStringLiteral("你好")});
    }
};

// The guiless main creates a QCoreApplication, which the queued signals and timers need, without
// requiring a display.
QTEST_GUILESS_MAIN(StreamTransferTest)
#include "tst_streamtransfer.moc"
