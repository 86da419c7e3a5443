// The hub and its protocols without any adapter (run under `unshare -n`):
// datagrams and connections are handed in directly, no loop is started.
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "app/web/lhttpserver.h"
#include "core/byteutils.h"
#include "core/config.h"
#include "core/datadec.h"
#include "core/dataenc.h"
#include "core/device.h"
#include "core/mutils.h"
#include "core/stringlockmanager.h"
#include "core/tcpclient.h"
#include "core/threadpool.h"
#include "core/timetools.h"
#include "protocol/mediaidpathdbutil.h"
#include "protocol/peerlimits.h"
#include "protocol/quillmar.h"
#include "protocol/quillmarwindowsignals.h"
#include "tests/support/blockingcall.h"
#include "tests/support/interruptingsignal.h"

namespace {
struct Identity {
    int port = 5856;
    QString ip = QStringLiteral("10.9.9.9");
    QString name = QStringLiteral("peer");
    int mode = 2;
    QString id = QStringLiteral("0123456789abcdef0123456789abcdef-4");
    int dataVersion = 3;
    int battery = 80;
    int charge = 1;
};

// The order of these fields is part of the wire format: the reader takes them back by position, as
// longTextSentWhole does field by field. A field added or moved here shifts everything after it,
// including the text that follows the identity.
void putIdentity(DataEnc &enc, const Identity &who) {
    enc.putInt(who.port)
        .putString(who.ip)
        .putString(who.name)
        .putInt(who.mode)
        .putString(who.id)
        .putInt(who.dataVersion)
        .putInt(who.battery)
        .putByte(static_cast<signed char>(who.charge));
}

// Magic + scrambled frame, as a peer sends it.
QByteArray datagram(int cmd, const Identity &who, const QByteArray &text = QByteArray()) {
    // The encoder writes into this caller-owned buffer, so it has to outlive the copy into `out`
    // below.
    std::vector<signed char> buffer(PeerLimits::maxUdpFrameBytes);
    DataEnc enc(buffer.data(), static_cast<int>(buffer.size()));
    putIdentity(enc, who);
    // Null and empty differ here. The default argument is null and adds no field at all, while an
    // empty but non-null text would still add a string field of length zero.
    if (!text.isNull())
        enc.putString(text.toStdString());
    enc.setCmd(cmd).setCount(0);
    const signed char *frame = enc.encData();
    QByteArray out(4, '\0');
    // The magic stays outside the encoder's frame, so it is not scrambled and can be checked
    // before anything is decoded. Of the whole datagram only the part after these four bytes goes
    // through encData.
    ByteUtils::intToBytes(PeerLimits::magic, reinterpret_cast<signed char *>(out.data()), 0);
    out.append(reinterpret_cast<const char *>(frame), enc.getDataLen());
    return out;
}

// A legacy first frame (magic, header, identity, body) as written on TCP.
QByteArray legacyFrame(int cmd, int count, const Identity &who, const std::function<void(DataEnc &)> &body) {
    // The result is laid out as magic in bytes 0 to 3, command in 4 to 7, count in 8 to 11, body
    // length in 12 to 15, and the body from byte 16. Several tests below build or cut frames by
    // these offsets.
    std::vector<signed char> buffer(PeerLimits::tcpFrameBufferBytes);
    DataEnc enc(buffer.data(), static_cast<int>(buffer.size()));
    putIdentity(enc, who);
    // The callback appends behind the identity block, so a body holds only what is special to its
    // command: an encrypted text for 1105, a run of 64-bit ids for 1106.
    body(enc);
    enc.setCmd(cmd).setCount(count);
    // getData is used here where datagram() uses encData: a frame on TCP is not scrambled, which
    // is why the tests can read its header fields directly with bytesToInt.
    const signed char *frame = enc.getData();
    QByteArray out(4, '\0');
    ByteUtils::intToBytes(PeerLimits::magic, reinterpret_cast<signed char *>(out.data()), 0);
    out.append(reinterpret_cast<const char *>(frame), enc.getDataLen());
    return out;
}

// The bytes are taken by value because the handler gets a writable buffer. Calling data() on the
// copy detaches it, so the caller's array keeps its contents. The handler runs on the calling
// thread, and tests look at the online map as soon as this returns.
void handDatagram(Quillmar &hub, QByteArray bytes) {
    hub.udpProtocol.handleDatagram(reinterpret_cast<signed char *>(bytes.data()),
                                   static_cast<int>(bytes.size()));
}

// Empties the online map: every entry is older than the expiry age at the end of time.
void forgetAllDevices(Quillmar &hub) {
    hub.deviceManager.expireDevices(std::numeric_limits<qint64>::max());
}

// The change runs while the config's mutex is held, so a hub thread that takes a snapshot sees the
// fields before or after the whole change and not halfway. Keep the callback to plain assignments.
void setSetting(const std::function<void(Config &)> &change) {
    Config *const config = Config::instance();
    QMutexLocker lock(&config->mutex);
    change(*config);
}

// A connected pair: the test writes on `peer`, the hub serves `served`.
struct Connection {
    // If socketpair fails both descriptors stay -1, and the first write() then reports the
    // failure, since a constructor cannot end the test itself.
    Connection() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            peer = fds[0];
            served = fds[1];
        }
    }
    // Only the test's end is closed here. `served` belongs to the TCPClient that each test builds
    // from it, so closing it here too could hit a descriptor number that has been reused
    // meanwhile.
    ~Connection() {
        if (peer >= 0)
            ::close(peer);
    }
    // Most tests write before anyone serves the other end, so the bytes must fit the socket's
    // buffer or this blocking send would hang. A failed QCOMPARE returns from this helper only,
    // not from the test that called it.
    void write(const QByteArray &bytes) const {
        QCOMPARE(qint64(::send(peer, bytes.constData(), bytes.size(), 0)), qint64(bytes.size()));
    }
    // Everything until the hub closes its side.
    QByteArray readAll() const {
        QByteArray all;
        char chunk[4096];
        ssize_t got;
        // recv gives 0 once the other end is closed and all bytes are read. The tests use this as
        // their signal that the hub has finished with a connection; if the hub kept it open, the
        // call would block.
        while ((got = ::recv(peer, chunk, sizeof chunk, 0)) > 0)
            all.append(chunk, static_cast<int>(got));
        return all;
    }
    int peer = -1;
    int served = -1;
};

// A TCP listener on 127.0.0.1 at a free port, with a small receive buffer when asked, and a peer
// that points at it; the hub's own address list becomes loopback so it sends from there.
struct LoopbackTarget {
    explicit LoopbackTarget(Quillmar &hub, int backlog, int receiveBuffer = 0) {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // The size has to be set before listen(), because accepted sockets inherit it from the
        // listener and the TCP window is settled during the handshake. Setting it on the accepted
        // socket would come too late.
        if (receiveBuffer > 0)
            ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        // sin_port is left at 0, so bind picks a free port. The getsockname call below reads the
        // chosen number back into `at`, and the peer's port is taken from there.
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The outcome is stored rather than checked, since a QVERIFY in a constructor could not
        // stop the test. Each user checks `listening` first.
        listening = ::bind(listener, reinterpret_cast<const sockaddr *>(&at), sizeof at) == 0 &&
                    ::listen(listener, backlog) == 0;
        socklen_t atLen = sizeof at;
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&at), &atLen);
        Device local;
        local.setDevIp(QStringLiteral("127.0.0.1"));
        local.setDevNetMask(QStringLiteral("255.0.0.0"));
        local.setDevPort(25856);
        {
            // mDevices is shared with the hub's own threads and guarded by this named lock. The
            // inner block keeps the lock to the one assignment.
            const std::lock_guard<std::mutex> lock(
                StringLockManager::getStringLock(LockNames::mDevicesMutex));
            hub.mDevices = {local};
        }
        peer.setDevIp(QStringLiteral("127.0.0.1"));
        peer.setDevPort(ntohs(at.sin_port));
    }
    ~LoopbackTarget() { ::close(listener); }
    // A copy would close the same listener descriptor a second time, so copying is ruled out.
    LoopbackTarget(const LoopbackTarget &) = delete;
    LoopbackTarget &operator=(const LoopbackTarget &) = delete;

    int listener = -1;
    bool listening = false;
    Device peer;
};

// Interrupts the sending thread until the reader on fd sees the first bytes,
// then a few times more: each signal makes a blocked send return early.
void interruptSendsOnce(InterruptingSignal &signal, BlockingCall<int> &call, int fd) {
    // poll reports that bytes have come without taking any out. That matters: reading here would
    // make room in the socket and let the blocked sender carry on.
    pollfd ready{fd, POLLIN, 0};
    QVERIFY(::poll(&ready, 1, 20000) == 1);
    // Time for the sender to fill the socket's buffer and block.
    QTest::qWait(300);
    // The caller starts reading only after this returns, so the sender is still stuck in its send
    // when the signals come. With a reader already draining the socket, the send might finish
    // without being interrupted.
    signal.interrupt(call.threadId(), 5, 30);
}
} // namespace

// Qt Test runs init() before and cleanup() after each test and each data row, so every one starts
// with a new hub. The window and the home directory live for the whole run. A slot ending in _data
// fills the table for the slot of the same name.
class TestHub : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void instanceFollowsLifetime();
    void useKeepsDestructorWaiting();
    void deviceIdRule_data();
    void deviceIdRule();
    void ownAddressChangesNothing();
    void offlineRemovesAfterRefresh();
    void textsReachWindow();
    void hostileDatagrams_data();
    void hostileDatagrams();
    void expiry_data();
    void expiry();
    void muteCommands_data();
    void muteCommands();
    void longTextOverTcp();
    void longTextSentWhole();
    void closedHubOpensNoTextConnection();
    void mediaCheck_data();
    void mediaCheck();
    void mediaCheckAnswerSentWhole();
    void impossibleFramesClosed_data();
    void impossibleFramesClosed();
    void browserHandOver_data();
    void browserHandOver();
    void silentConnectionTimesOut();
    void closeShutsDownOpenConnections();
    void makeSocketWithoutListener();
    void streamHandshake_data();
    void streamHandshake();
    void newPortNewEntry();
    void loopsServeUntilClose();
    void destroyedWithoutClose();
    void randomInputSurvives();
    void onlineMapBounded();
    void unboundUdpPortEndsLoop();

private:
    // Members are destroyed in reverse order, so the hub goes first, then the window it holds a
    // pointer to, and the directory with the files last.
    QTemporaryDir home;
    std::unique_ptr<QuillmarWindowSignals> window;
    std::unique_ptr<Quillmar> hub;
};

void TestHub::initTestCase() {
    QVERIFY(home.isValid());
    // HOME must point at the temporary directory before Config is initialised, so that a path
    // derived from it does not lead into the real user's home.
    qputenv("HOME", home.path().toUtf8());
    Config::instance()->init();
    // Ports of this test's own namespace; nothing else listens here.
    setSetting([](Config &c) {
        c.udpPort = 24573;
        c.tcpPort = 25856;
    });
    // One window serves all hubs: init() passes its pointer to each new hub, so it must exist
    // before the first one and outlast the last.
    window = std::make_unique<QuillmarWindowSignals>();
    QCOMPARE(QuillmarWindowSignals::getInstance(), window.get());
    // Loopback of this test's own namespace, for the loops' own sockets.
    QProcess::execute(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"),
                                             QStringLiteral("lo"), QStringLiteral("up")});
}

void TestHub::init() {
    // A hub left over from the test before would show here, and not as an odd result in some later
    // test.
    QCOMPARE(Quillmar::getInstance(), nullptr);
    hub = std::make_unique<Quillmar>(window.get(), LHttpServer::factory());
}

void TestHub::cleanup() {
    // Several tests destroy the hub themselves, so it may be null here. Others have already closed
    // it, which means that close() is called a second time on the same hub and has to allow that.
    if (hub) {
        hub->close();
        hub.reset();
    }
    // Config is one object for the whole process, so a setting changed by one test would leak into
    // the next. These are the two that tests change; a test that changes another one has to
    // restore it here as well.
    setSetting([](Config &c) {
        c.receive_mute = false;
        c.web_service = true;
    });
}

void TestHub::instanceFollowsLifetime() {
    QCOMPARE(Quillmar::getInstance(), hub.get());
    // The guard is a temporary that ends with this statement. Kept in a variable, it would make
    // the reset below wait for its release, as the next test shows.
    QVERIFY(bool(Quillmar::use()));
    hub->close();
    // Closing stops the hub but does not unregister it; the instance pointer is cleared by the
    // destructor alone.
    QCOMPARE(Quillmar::getInstance(), hub.get());
    hub.reset();
    QCOMPARE(Quillmar::getInstance(), nullptr);
    QVERIFY(!Quillmar::use());
}

void TestHub::useKeepsDestructorWaiting() {
    // A thread outside the pool holds the hub; the destructor clears the
    // instance at once but waits for the holder before tearing anything down.
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::atomic<bool> sawRunningMember{false};
    std::thread holder([&] {
        // The guard lives until the lambda ends. As long as it exists, the hub's destructor has to
        // wait, so the member access after the loop is valid even though destruction has begun.
        const Quillmar::Use use = Quillmar::use();
        holding = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Still a whole hub although its destructor has begun.
        sawRunningMember = use->threadPool != nullptr && use->getMDevices().empty();
    });
    // The guard must be held before the destroyer starts. Otherwise the destructor could finish
    // first and the holder would get an empty guard.
    QTRY_VERIFY(holding.load());

    std::atomic<bool> destroyed{false};
    hub->close();
    // reset() blocks until the holder lets go, so it needs a thread of its own; on the test's
    // thread it would never reach the line that sets `release`.
    std::thread destroyer([&] {
        hub.reset();
        destroyed = true;
    });
    // The pointer turning null shows that the destructor has begun. From then on use() gives an
    // empty guard, so no new holder can join while the old one is waited for.
    QTRY_COMPARE(Quillmar::getInstance(), nullptr);
    QVERIFY(!Quillmar::use());
    // Gives a destructor that does not wait the time to finish. Without the pause, `destroyed`
    // could still be false only because the other thread had not got that far.
    QTest::qWait(200);
    QVERIFY(!destroyed.load());
    release = true;
    holder.join();
    destroyer.join();
    QVERIFY(destroyed.load());
    QVERIFY(sawRunningMember.load());
}

// With a dash in the id field, the part before it is the id and the part after it replaces the
// version field: "abc-4" with version 3 gives "abc" and 4. Without a dash the version field
// counts.
void TestHub::deviceIdRule_data() {
    QTest::addColumn<QString>("idField");
    QTest::addColumn<int>("dataVersionField");
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("dataVersion");
    QTest::newRow("dash and 4") << "abc-4" << 3 << "abc" << 4;
    QTest::newRow("no dash") << "abc" << 3 << "abc" << 3;
    // A suffix that is not a number reads as 0, and the version field does not step in for it. In
    // the next row only the piece between the first and second dash is used, so "abc-5-7" gives 5.
    QTest::newRow("dash and word") << "abc-x" << 3 << "abc" << 0;
    QTest::newRow("two dashes") << "abc-5-7" << 3 << "abc" << 5;
}

void TestHub::deviceIdRule() {
    QFETCH(QString, idField);
    QFETCH(int, dataVersionField);
    Identity who;
    who.id = idField;
    who.dataVersion = dataVersionField;
    handDatagram(*hub, datagram(1002, who));
    const auto devices = hub->copyOnLineDevices();
    QCOMPARE(devices.size(), size_t(1));
    // The map's key is address and port joined by a colon. The size is checked first because at()
    // throws when the key is missing.
    const Device &seen = devices.at("10.9.9.9:5856");
    QTEST(seen.getUniqueUUid(), "id");
    QTEST(seen.getDataVersion(), "dataVersion");
    QCOMPARE(seen.getDevName(), QStringLiteral("peer"));
    QCOMPARE(seen.getBatteryLevel(), 80);
    QCOMPARE(int(seen.getChargeStatus()), 1);
    // The time comes from the receiver, since the datagram carries none. The five seconds leave
    // room for a slow machine.
    QVERIFY(qAbs(seen.getSetTime() - TimeTools::getCurrentTime()) < 5000);
}

void TestHub::ownAddressChangesNothing() {
    Device local;
    local.setDevIp(QStringLiteral("10.9.9.1"));
    local.setDevNetMask(QStringLiteral("255.255.255.0"));
    {
        // The hub recognises its own datagrams by comparing the sender's address with this list,
        // so the address has to be in it before the first datagram is handed in.
        const std::lock_guard<std::mutex> lock(StringLockManager::getStringLock(LockNames::mDevicesMutex));
        hub->mDevices = {local};
    }
    QSignalSpy messages(window.get(), &QuillmarWindowSignals::sigNewMessage);
    Identity me;
    me.ip = QStringLiteral("10.9.9.1");
    // The same text field is attached to all five, so the two text commands have something to
    // deliver if the sender check fails to stop them.
    for (const int cmd : {1001, 1002, 1004, 1005, 1006})
        handDatagram(*hub, datagram(cmd, me, QByteArrayLiteral("00")));
    QVERIFY(hub->copyOnLineDevices().empty());
    QCOMPARE(messages.count(), 0);
    QVERIFY(!hub->muted.load());
}

void TestHub::offlineRemovesAfterRefresh() {
    Identity who;
    handDatagram(*hub, datagram(1002, who));
    QCOMPARE(hub->copyOnLineDevices().size(), size_t(1));
    // 1003 is the leaving message. It carries a full identity just like the presence message 1002,
    // but must not leave the sender in the map.
    handDatagram(*hub, datagram(1003, who));
    QVERIFY(hub->copyOnLineDevices().empty());
}

void TestHub::textsReachWindow() {
    const QString key = Config::instance()->snapshot().messageKey;
    QSignalSpy messages(window.get(), &QuillmarWindowSignals::sigNewMessage);
    QSignalSpy copies(window.get(), &QuillmarWindowSignals::sigCopyText);
    Identity who;
    const QString text = QStringLiteral("你好 hello");
    // The text travels encrypted as an extra string field behind the identity. The handler emits
    // the signal before it returns, so the spy can be read right away.
    handDatagram(*hub, datagram(1004, who, mUtils::encMessage(text, key)));
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.at(0).at(1).toString(), text);
    QCOMPARE(messages.at(0).at(2).toBool(), true);
    // In a datagram the id is split at the dash, so "-4" is gone here. The TCP path keeps it, as
    // longTextOverTcp checks.
    QCOMPARE(messages.at(0).at(0).value<Device>().getUniqueUUid(),
             QStringLiteral("0123456789abcdef0123456789abcdef"));
    QCOMPARE(copies.count(), 0);

    // 1005 is 1004 plus a copy request: it raises both signals. The spies count on from the first
    // datagram, hence 2 messages but 1 copy.
    handDatagram(*hub, datagram(1005, who, mUtils::encMessage(text, key)));
    QCOMPARE(messages.count(), 2);
    QCOMPARE(copies.count(), 1);
    QCOMPARE(copies.at(0).at(0).toString(), text);
}

void TestHub::hostileDatagrams_data() {
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray good = datagram(1002, Identity());
    QByteArray wrongMagic = good;
    // Writing through the index detaches this array, so `good` stays intact for the rows below.
    wrongMagic[0] = 'x';
    QTest::newRow("wrong magic") << wrongMagic;
    QTest::newRow("3 bytes") << QByteArrayLiteral("vem");
    QTest::newRow("magic only") << QByteArrayLiteral("vemt");
    // Magic and header take 4 + 12 = 16 bytes. Ten bytes end inside the header; 25 bytes, in the
    // next row, hold the whole header but only 9 bytes of the identity.
    QTest::newRow("header cut") << good.left(10);
    QTest::newRow("identity cut") << good.left(25);
    QByteArray lying = good;
    // length field claims far more than arrived
    lying[4 + 8] = char(0x7f);
    QTest::newRow("length lies") << lying;
    QTest::newRow("5000 bytes") << (QByteArrayLiteral("vemt") + QByteArray(4996, char(0xff)));
}

void TestHub::hostileDatagrams() {
    // The rows do not say what the map holds after the bad bytes. The test asks that the handler
    // returns and that the next datagram is still recorded.
    QFETCH(QByteArray, bytes);
    handDatagram(*hub, bytes);
    // The receiver keeps working: a proper datagram is still recorded.
    handDatagram(*hub, datagram(1002, Identity()));
    QCOMPARE(hub->copyOnLineDevices().count("10.9.9.9:5856"), size_t(1));
}

void TestHub::expiry_data() {
    QTest::addColumn<qint64>("age");
    QTest::addColumn<bool>("kept");
    // The limit itself still counts as online: an entry 20000 ms old stays, and one millisecond
    // more removes it.
    QTest::newRow("fresh") << qint64(0) << true;
    QTest::newRow("exactly 20000 ms") << qint64(20000) << true;
    QTest::newRow("20001 ms") << qint64(20001) << false;
}

void TestHub::expiry() {
    QFETCH(qint64, age);
    QFETCH(bool, kept);
    handDatagram(*hub, datagram(1002, Identity()));
    // The age is added to the stored time and not to the present clock, so the limit is hit to the
    // millisecond however long the test takes to get here.
    const qint64 seen = hub->copyOnLineDevices().at("10.9.9.9:5856").getSetTime();
    hub->deviceManager.expireDevices(seen + age);
    QCOMPARE(hub->copyOnLineDevices().size(), size_t(kept ? 1 : 0));
}

void TestHub::muteCommands_data() {
    QTest::addColumn<bool>("receiveMute");
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("saved");
    QTest::addColumn<int>("afterUnmute");
    // With receive_mute off the command is ignored: the level stays 40 and nothing is saved, so
    // savedVolume keeps its 0.
    QTest::newRow("off") << false << 40 << 0 << 40;
    QTest::newRow("on") << true << 40 << 40 << 40;
    // A mixer that reports 101 at full volume: the saved level stays a level.
    QTest::newRow("on, full volume") << true << 101 << 100 << 100;
}

void TestHub::muteCommands() {
    QFETCH(bool, receiveMute);
    QFETCH(int, level);
    setSetting([receiveMute](Config &c) { c.receive_mute = receiveMute; });
    std::atomic<int> volume{level};
    // A getter and a setter on a local number stand in for the system mixer, so the test can read
    // what the hub set and touches no real sound device.
    hub->udpProtocol.setVolumeControl({[&volume] { return volume.load(); },
                                       [&volume](int value) {
                                           // The setter is strict about 0 to 100. In the last row
                                           // the getter reports 101, so restoring that number
                                           // unchanged would throw; the hub saves 100, mutes to 0
                                           // and sets 100 again.
                                           if (value < 0 || value > 100)
                                               throw std::runtime_error("Invalid Arg");
                                           volume = value;
                                           return 1;
                                       }});
    handDatagram(*hub, datagram(1006, Identity()));
    QTEST(hub->savedVolume.load(), "saved");
    QCOMPARE(hub->muted.load(), receiveMute);
    QCOMPARE(volume.load(), receiveMute ? 0 : level);

    // A second mute while muted keeps the saved level.
    volume = receiveMute ? 0 : level;
    // Without the check for an existing mute, this command would read the level 0 and store it,
    // and unmuting would then leave the sound off.
    handDatagram(*hub, datagram(1006, Identity()));
    QTEST(hub->savedVolume.load(), "saved");

    // In the "off" row nothing was muted, so this must change nothing. Writing the saved level
    // regardless would turn 40 into 0.
    handDatagram(*hub, datagram(1007, Identity()));
    QCOMPARE(hub->muted.load(), false);
    QTEST(volume.load(), "afterUnmute");
}

void TestHub::longTextOverTcp() {
    QSignalSpy messages(window.get(), &QuillmarWindowSignals::sigNewMessage);
    QSignalSpy copies(window.get(), &QuillmarWindowSignals::sigCopyText);
    const QString text(701, QLatin1Char('a'));
    const QString key = Config::instance()->snapshot().messageKey;
    Identity who;
    const QByteArray frame = legacyFrame(
        1105, 0, who, [&](DataEnc &enc) { enc.putString(mUtils::encMessage(text, key).toStdString()); });
    Connection connection;
    connection.write(frame);
    // `served` is wrapped in a TCPClient, which owns it from here on. The bytes are already
    // waiting in the socket, so the hub can take in the whole frame at once.
    std::thread served([&] { hub->tcpProtocol.handleTcp(std::make_unique<TCPClient>(connection.served)); });
    // The hub sends no answer to a text and closes the connection; the empty result shows both.
    QCOMPARE(connection.readAll(), QByteArray());
    served.join();
    // handleTcp may return before its connection has been served, as closeShutsDownOpenConnections
    // shows, so the message is polled for and not read once.
    QTRY_COMPARE(messages.count(), 1);
    QCOMPARE(messages.at(0).at(1).toString(), text);
    // The first frame's id is taken whole, "-4" included.
    QCOMPARE(messages.at(0).at(0).value<Device>().getUniqueUUid(), who.id);
    // The id is not split on this path, so the version is the 3 from its own field and not the 4
    // behind the dash.
    QCOMPARE(messages.at(0).at(0).value<Device>().getDataVersion(), 3);
    QCOMPARE(copies.count(), 0);
    QCOMPARE(hub->copyOnLineDevices().at("10.9.9.9:5856").getUniqueUUid(), who.id);
}

void TestHub::longTextSentWhole() {
    // A peer that reads slowly: the frame does not fit the socket buffers, and
    // a signal makes a send return after part of it.
    LoopbackTarget target(*hub, 1, 4096);
    QVERIFY(target.listening);
    const QString text(3000000, QLatin1Char('q'));

    InterruptingSignal signal;
    // The send runs on the BlockingCall's thread, whose id the signals are aimed at. The test's
    // thread stays free to play the slow reader.
    BlockingCall<int> call([&] {
        hub->udpProtocol.broadcastMessage(&target.peer, text, false, false);
        return 0;
    });
    const int accepted = ::accept(target.listener, nullptr, nullptr);
    QVERIFY(accepted >= 0);
    interruptSendsOnce(signal, call, accepted);
    QByteArray all;
    char chunk[65536];
    ssize_t got;
    // Reading starts only now, after the interruptions. The loop ends when the hub closes the
    // connection behind the last byte of the frame.
    while ((got = ::recv(accepted, chunk, sizeof chunk, 0)) > 0)
        all.append(chunk, static_cast<int>(got));
    QVERIFY(call.finishesWithin(5000));
    ::close(accepted);
    // If no signal was delivered, the send was never cut short and the checks below would prove
    // nothing about that case.
    QVERIFY(InterruptingSignal::deliveredCount() > 0);

    // Makes the fixed-offset reads below valid: magic and header are 16 bytes.
    QVERIFY(all.size() > 16);
    auto *bytes = reinterpret_cast<signed char *>(all.data());
    QCOMPARE(ByteUtils::bytesToInt(bytes, 0), PeerLimits::magic);
    QCOMPARE(ByteUtils::bytesToInt(bytes, 4), 1105);
    // The total must match the announced length exactly. Bytes dropped after a partial send make
    // it smaller, and bytes sent twice make it larger.
    QCOMPARE(all.size(), 16 + ByteUtils::bytesToInt(bytes, 12));
    // The decoder starts at the command, four bytes in, because the magic is not part of the
    // encoder's frame.
    DataDec dec(bytes + 4, all.size() - 4);
    // Skip the identity block: port, address, name, mode, id, version,
    // battery, charging state.
    dec.getInt();
    // getStr hands over an array that the caller must free. The unnamed unique_ptr does so at
    // once, as only the read position matters here.
    std::unique_ptr<char[]>(dec.getStr());
    std::unique_ptr<char[]>(dec.getStr());
    dec.getInt();
    std::unique_ptr<char[]>(dec.getStr());
    dec.getInt();
    dec.getInt();
    dec.getByte();
    const std::unique_ptr<char[]> hex(dec.getStr());
    QVERIFY(hex != nullptr);
    // Decrypting the text catches what the length check cannot, such as pieces of the right total
    // size in the wrong order.
    QCOMPARE(mUtils::decMessage(QString::fromUtf8(hex.get()), Config::instance()->snapshot().messageKey),
             text);
}

void TestHub::closedHubOpensNoTextConnection() {
    // Quitting joins the text being sent: each connect it began after the
    // close would hold the quit for up to the connect time-out.
    LoopbackTarget target(*hub, 4);
    QVERIFY(target.listening);

    hub->close();
    // Called on the test's own thread, so any attempt to connect has been made by the time it
    // returns.
    hub->udpProtocol.broadcastMessage(&target.peer, QString(701, QLatin1Char('a')), false, false);
    pollfd p{target.listener, POLLIN, 0};
    // The kernel completes a connection into the backlog without accept() being called, so an
    // attempt would make the listener readable. A result of 0 means that none came within 200 ms.
    QCOMPARE(::poll(&p, 1, 200), 0);
}

void TestHub::mediaCheck_data() {
    // claimedCount goes into the frame's header and may disagree with the number of ids in the
    // body. The answer lists the ids that the received-media index does not hold, so 5, 6, 7 with
    // 6 known gives 5 and 7.
    QTest::addColumn<QList<qint64>>("ids");
    QTest::addColumn<int>("claimedCount");
    QTest::addColumn<QList<qint64>>("answer");
    QTest::newRow("5 6 7, 6 known") << QList<qint64>{5, 6, 7} << 3 << QList<qint64>{5, 7};
    QTest::newRow("no ids") << QList<qint64>{} << 0 << QList<qint64>{};
    // The count is bounded by what the frame holds.
    QTest::newRow("count beyond frame") << QList<qint64>{5, 7} << 1000000 << QList<qint64>{5, 7};
    // A negative count reads no id at all, although one is present in the body.
    QTest::newRow("negative count") << QList<qint64>{5} << -3 << QList<qint64>{};
}

void TestHub::mediaCheck() {
    QFETCH(QList<qint64>, ids);
    QFETCH(int, claimedCount);
    QFETCH(QList<qint64>, answer);
    // Only the row with 6 needs an entry in the index. It is added just when absent, and the row
    // is skipped if the index cannot take it, since the expected answer depends on it.
    if (ids.contains(6)) {
        // One access object at a time: each holds the index's lock.
        bool known = MediaIdPathDBUtil().isIdExists(6);
        if (!known)
            known = MediaIdPathDBUtil().addMediaIdPath(6, QStringLiteral("six.jpg"),
                                                       QStringLiteral("/tmp/six.jpg"),
                                                       QDateTime::currentDateTime(), true);
        if (!known)
            QSKIP("the received-media index is not available");
    }
    const QByteArray frame = legacyFrame(1106, claimedCount, Identity(), [&](DataEnc &enc) {
        for (const qint64 id : ids)
            enc.putLong(id);
    });
    Connection connection;
    connection.write(frame);
    std::thread served([&] { hub->tcpProtocol.handleTcp(std::make_unique<TCPClient>(connection.served)); });
    const QByteArray reply = connection.readAll();
    served.join();
    // The answer has no magic: command, count and length take 12 bytes, then 8 bytes per id. For 5
    // and 7 that makes 28 bytes with a length field of 16; with no ids the 12-byte header is still
    // sent.
    QCOMPARE(reply.size(), 12 + 8 * answer.size());
    const auto *bytes = reinterpret_cast<const signed char *>(reply.constData());
    QCOMPARE(ByteUtils::bytesToInt(bytes, 0), 1106);
    QCOMPARE(ByteUtils::bytesToInt(bytes, 4), answer.size());
    QCOMPARE(ByteUtils::bytesToInt(bytes, 8), 8 * answer.size());
    for (int i = 0; i < answer.size(); ++i)
        QCOMPARE(ByteUtils::bytesToLong(bytes, 12 + 8 * i), answer.at(i));
}

void TestHub::mediaCheckAnswerSentWhole() {
    // An answer larger than the socket's send buffer, sent while signals
    // make the blocked send return after part of it.
    constexpr int idCount = 2000;
    // None of these ids is in the index, so the whole list comes back: 12 + 8 * 2000 = 16012
    // bytes.
    const QByteArray frame = legacyFrame(1106, idCount, Identity(), [&](DataEnc &enc) {
        // The ids start above the 32-bit range, so one cut to 32 bits anywhere on the way would
        // show in the last comparison.
        for (int i = 0; i < idCount; ++i)
            enc.putLong(9000000000LL + i);
    });
    Connection connection;
    // Only the hub's sending side is made small. The peer's own buffer keeps its default, so the
    // request of similar size can still be written below before anyone reads it.
    const int small = 4096;
    ::setsockopt(connection.served, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    connection.write(frame);
    InterruptingSignal signal;
    BlockingCall<int> call([&] {
        // serveConnection works on the calling thread, while handleTcp may pass the connection on.
        // The signals have to reach the thread that sends, so the direct call is needed.
        hub->tcpProtocol.serveConnection(std::make_unique<TCPClient>(connection.served));
        return 0;
    });
    // Has to come before readAll(), which would empty the socket and release the blocked send.
    interruptSendsOnce(signal, call, connection.peer);
    const QByteArray reply = connection.readAll();
    QVERIFY(call.finishesWithin(5000));
    QVERIFY(InterruptingSignal::deliveredCount() > 0);
    QCOMPARE(reply.size(), 12 + 8 * idCount);
    const auto *bytes = reinterpret_cast<const signed char *>(reply.constData());
    QCOMPARE(ByteUtils::bytesToInt(bytes, 4), idCount);
    // The last id sits at byte 16004. Finding it there shows that no part before it was lost or
    // repeated.
    QCOMPARE(ByteUtils::bytesToLong(bytes, 12 + 8 * (idCount - 1)), 9000000000LL + idCount - 1);
}

void TestHub::impossibleFramesClosed_data() {
    QTest::addColumn<QByteArray>("bytes");
    QByteArray magic(4, '\0');
    ByteUtils::intToBytes(PeerLimits::magic, reinterpret_cast<signed char *>(magic.data()), 0);
    QByteArray huge = magic;
    // 0x44d is command 1101 and 0x00300000 is 3145728 bytes. None of them follow, so the hub has
    // to turn the frame down by its length field or by the end of the stream.
    huge.append(QByteArray::fromHex("0000044d"
                                    "00000000"
                                    "00300000")); // 1101, length 3 MiB
    QByteArray negative = magic;
    // 0x451 is command 1105, and a length of ffffffff reads as -1 in a signed int. Taken as
    // unsigned it would ask for almost 4 GiB.
    negative.append(QByteArray::fromHex("00000451"
                                        "00000000"
                                        "ffffffff"));
    QByteArray cut =
        legacyFrame(1105, 0, Identity(), [](DataEnc &enc) { enc.putString(std::string("abcd")); });
    // The header still announces the full length, so the body ends three bytes early.
    cut.chop(3);
    QByteArray hugeHandshake = magic;
    // fffffffe is -2, the marker that opens a stream handshake as in streamHandshake, followed by
    // the size of its JSON: 2147483647 bytes, none of which are sent.
    hugeHandshake.append(QByteArray::fromHex("fffffffe"
                                             "7fffffff"));
    QTest::newRow("magic then close") << magic;
    QTest::newRow("two bytes") << QByteArrayLiteral("ve");
    QTest::newRow("length 3 MiB") << huge;
    QTest::newRow("negative length") << negative;
    QTest::newRow("frame cut short") << cut;
    QTest::newRow("handshake of 2 GiB") << hugeHandshake;
    QTest::newRow("unknown cmd") << legacyFrame(1234, 0, Identity(), [](DataEnc &) {});
}

void TestHub::impossibleFramesClosed() {
    QFETCH(QByteArray, bytes);
    Connection connection;
    connection.write(bytes);
    ::shutdown(connection.peer, SHUT_WR);
    // The peer has shut down only its writing side by now. The hub meets the end of the stream at
    // once instead of waiting for a time-out, and the test can still read what comes back.
    std::thread served([&] { hub->tcpProtocol.handleTcp(std::make_unique<TCPClient>(connection.served)); });
    QCOMPARE(connection.readAll(), QByteArray());
    served.join();
    // The frame with the unknown command is complete and has a valid identity, so its sender may
    // be recorded; in the other rows there is no whole frame to take a device from.
    if (QByteArray(QTest::currentDataTag()) != "unknown cmd")
        QVERIFY(hub->copyOnLineDevices().empty());
}

void TestHub::browserHandOver_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("webService");
    QTest::addColumn<bool>("answered");
    // These requests share the port with the hub's own frames, so the first bytes decide who gets
    // the connection. GET and POST go to the web server in either case of letters; the other
    // methods are closed without a byte in reply.
    const QByteArray get = QByteArrayLiteral("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    QTest::newRow("GET") << get << true << true;
    QTest::newRow("get in lower case")
        << QByteArrayLiteral("get / HTTP/1.1\r\nHost: x\r\n\r\n") << true << true;
    QTest::newRow("POST") << QByteArrayLiteral("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n")
                          << true << true;
    QTest::newRow("PUT") << QByteArrayLiteral("PUT / HTTP/1.1\r\n\r\n") << true << false;
    QTest::newRow("HEAD") << QByteArrayLiteral("HEAD / HTTP/1.1\r\n\r\n") << true << false;
    QTest::newRow("web service off") << get << false << false;
}

void TestHub::browserHandOver() {
    QFETCH(QByteArray, request);
    QFETCH(bool, webService);
    QFETCH(bool, answered);
    // The setting must be in place before the connection is handed in, since it decides whether a
    // browser request is served at all.
    setSetting([webService](Config &c) { c.web_service = webService; });
    Connection connection;
    connection.write(request);
    std::thread served([&] { hub->tcpProtocol.handleTcp(std::make_unique<TCPClient>(connection.served)); });
    const QByteArray reply = connection.readAll();
    served.join();
    // Only the start of the status line is checked, so the test shows that the web server
    // answered, not which status it gave.
    if (answered)
        QVERIFY2(reply.startsWith("HTTP/1.1 "), reply.left(64).constData());
    else
        QCOMPARE(reply, QByteArray());
}

void TestHub::silentConnectionTimesOut() {
    // Shortens the wait so the test does not have to sit through the normal one.
    hub->tcpProtocol.setFirstBytesTimeout(300);
    Connection connection;
    // Two bytes are fewer than the magic's four, so the hub cannot yet tell what kind of
    // connection this is and has to go on waiting.
    connection.write(QByteArrayLiteral("ve")); // and then nothing
    const auto started = std::chrono::steady_clock::now();
    std::thread served([&] { hub->tcpProtocol.handleTcp(std::make_unique<TCPClient>(connection.served)); });
    QCOMPARE(connection.readAll(), QByteArray());
    served.join();
    const auto took = std::chrono::steady_clock::now() - started;
    // The lower bound rules out that the hub closed early because of the two bytes themselves; it
    // sits a little under 300 ms to allow for timer rounding. The upper one only catches a wait
    // that ignores the setting.
    QVERIFY(took >= std::chrono::milliseconds(250));
    QVERIFY(took < std::chrono::seconds(5));
}

void TestHub::closeShutsDownOpenConnections() {
    Connection connection;
    std::atomic<bool> returned{false};
    std::thread served([&] {
        // This call blocks in its own thread, as its peer never writes. Only close() can bring it
        // back.
        hub->tcpProtocol.serveConnection(std::make_unique<TCPClient>(connection.served));
        returned = true;
    });
    // And one that still waits for its first bytes in the readiness stage.
    Connection waiting;
    // Safe to call on the test's thread because handleTcp returns while the connection is parked
    // until its first bytes arrive.
    hub->tcpProtocol.handleTcp(std::make_unique<TCPClient>(waiting.served));
    QTest::qWait(200);
    QVERIFY(!returned.load());
    // Counts the parked connection only; the one inside serveConnection is not part of this
    // number. So close() has two separate groups to deal with, and the test covers both.
    QCOMPARE(hub->tcpProtocol.waitingConnections(), 1);
    const auto started = std::chrono::steady_clock::now();
    hub->close();
    QTRY_VERIFY_WITH_TIMEOUT(returned.load(), 5000);
    served.join();
    // Returns only once the hub has closed the parked connection, and no byte may have been sent
    // on it before.
    QCOMPARE(waiting.readAll(), QByteArray());
    QCOMPARE(hub->tcpProtocol.waitingConnections(), 0);
    QVERIFY(std::chrono::steady_clock::now() - started < std::chrono::seconds(5));
}

void TestHub::makeSocketWithoutListener() {
    // Nothing listens on port 1 in this namespace, so the connect is refused and the caller gets a
    // null pointer that it has to check.
    QCOMPARE(TcpProtocol::makeSocket(QStringLiteral("127.0.0.1"), 1), nullptr);
}

void TestHub::streamHandshake_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<int>("dataVersion");
    // The sender's version is raised to at least 4: 2 becomes 4, 7 stays 7, and a missing or
    // mistyped one reads as 0 and becomes 4. The address is accepted under both spellings, devIP
    // and devIp.
    QTest::newRow("devIP, version 2")
        << QByteArray(
               R"({"devIP":"10.1.1.7","devName":"ph","devMode":1,"devPort":5856,"uniqueUUid":"u1","dataVersion":2,"batteryLevel":9,"chargeStatus":0})")
        << "10.1.1.7" << 4;
    QTest::newRow("devIp as this program writes it")
        << QByteArray(
               R"({"devIp":"10.1.1.8","devName":"pc","devMode":2,"devPort":5856,"uniqueUUid":"u2","dataVersion":4})")
        << "10.1.1.8" << 4;
    QTest::newRow("version 7 kept") << QByteArray(R"({"devIP":"10.1.1.9","dataVersion":7})") << "10.1.1.9"
                                    << 7;
    QTest::newRow("wrong types read as empty and 0")
        << QByteArray(R"({"devIP":5,"dataVersion":"9","devPort":"x"})") << "" << 4;
    QTest::newRow("not JSON") << QByteArray("][") << "" << 4;
    // A null json here is sent as the count -1, the byte stream's other empty string.
    QTest::newRow("count -1") << QByteArray() << "" << 4;
}

void TestHub::streamHandshake() {
    QFETCH(QByteArray, json);
    QSignalSpy messages(window.get(), &QuillmarWindowSignals::sigNewMessage);
    const QString key = Config::instance()->snapshot().messageKey;
    const QByteArray hex = mUtils::encMessage(QStringLiteral("over the stream"), key);
    // The stream has no 12-byte header. After the magic come -2, the JSON's size and text, and
    // then the message: command, one byte for the copy wish, the size of the encrypted text and
    // the text itself.
    QByteArray bytes = QByteArrayLiteral("vemt");
    const auto putInt = [&bytes](int value) {
        signed char raw[4];
        ByteUtils::intToBytes(value, raw, 0);
        bytes.append(reinterpret_cast<const char *>(raw), 4);
    };
    putInt(-2);
    // A null array has size 0, so the append below adds nothing in either case; only the announced
    // size differs, -1 against 0.
    putInt(json.isNull() ? -1 : json.size());
    bytes.append(json);
    putInt(1105);
    bytes.append(char(0)); // no copy
    putInt(hex.size());
    bytes.append(hex);

    Connection connection;
    connection.write(bytes);
    std::thread served([&] { hub->tcpProtocol.handleTcp(std::make_unique<TCPClient>(connection.served)); });
    QCOMPARE(connection.readAll(), QByteArray());
    served.join();
    QTRY_COMPARE(messages.count(), 1);
    const Device sender = messages.at(0).at(0).value<Device>();
    // Even with unreadable JSON the text is delivered, with an empty sender address. The handshake
    // describes the sender but does not decide whether the message is taken.
    QTEST(sender.getDevIp(), "ip");
    QTEST(sender.getDataVersion(), "dataVersion");
    QCOMPARE(messages.at(0).at(1).toString(), QStringLiteral("over the stream"));
    // The stream handshake does not touch the online map.
    QVERIFY(hub->copyOnLineDevices().empty());
}

void TestHub::newPortNewEntry() {
    Identity who;
    handDatagram(*hub, datagram(1002, who));
    // The id stays the same and only the port changes. The map goes by address and port, so this
    // peer is listed twice and its old entry is not replaced.
    who.port = 5857;
    handDatagram(*hub, datagram(1002, who));
    const auto devices = hub->copyOnLineDevices();
    QCOMPARE(devices.size(), size_t(2));
    QCOMPARE(devices.count("10.9.9.9:5856"), size_t(1));
    QCOMPARE(devices.count("10.9.9.9:5857"), size_t(1));
}

void TestHub::loopsServeUntilClose() {
    Quillmar *const h = hub.get();
    // Each loop adds one when it returns, so 3 means that the TCP server, the UDP receiver and the
    // device scan have all ended.
    std::atomic<int> ended{0};
    h->threadPool->enqueue([h, &ended] {
        h->tcpProtocol.createTcpServer();
        ++ended;
    });
    h->threadPool->enqueue([h, &ended] {
        h->udpProtocol.handleUdp();
        ++ended;
    });
    h->threadPool->enqueue([h, &ended] {
        h->deviceManager.scannDevice();
        ++ended;
    });

    const Config::Snapshot settings = Config::instance()->snapshot();
    sockaddr_in udpTo{};
    udpTo.sin_family = AF_INET;
    udpTo.sin_port = htons(static_cast<uint16_t>(settings.udpPort));
    udpTo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    const QByteArray presence = datagram(1002, Identity());
    ::sendto(udp, presence.constData(), presence.size(), 0, reinterpret_cast<const sockaddr *>(&udpTo),
             sizeof udpTo);
    // The loops start at their own pace on pool threads, so the result is waited for, unlike with
    // handDatagram().
    QTRY_COMPARE(hub->copyOnLineDevices().size(), size_t(1));

    // A long text through the accept loop, as another instance sends it.
    QSignalSpy messages(window.get(), &QuillmarWindowSignals::sigNewMessage);
    const QString text(800, QLatin1Char('z'));
    const QByteArray frame = legacyFrame(1105, 0, Identity(), [&](DataEnc &enc) {
        enc.putString(mUtils::encMessage(text, settings.messageKey).toStdString());
    });
    // Connects over a real socket, so the text passes through accept, where the other tests hand
    // over a ready descriptor.
    std::unique_ptr<TCPClient> client =
        std::make_unique<TCPClient>(QStringLiteral("127.0.0.1"), settings.tcpPort);
    QVERIFY(client->connect());
    QCOMPARE(client->send(frame.constData(), static_cast<int>(frame.size())), int(frame.size()));
    QTRY_COMPARE(messages.count(), 1);
    QCOMPARE(messages.at(0).at(1).toString(), text);
    client->close();

    const auto started = std::chrono::steady_clock::now();
    hub->close();
    // All three loops block in different calls, so this checks that close() wakes each of them and
    // not only the first.
    QTRY_COMPARE_WITH_TIMEOUT(ended.load(), 3, 6000);
    QVERIFY(std::chrono::steady_clock::now() - started < std::chrono::milliseconds(5500));
    // Closed: no connection is accepted and no datagram recorded.
    std::unique_ptr<TCPClient> late =
        std::make_unique<TCPClient>(QStringLiteral("127.0.0.1"), settings.tcpPort);
    // A refused connect shows that the listening socket itself is gone, not merely that the loop
    // has stopped accepting.
    QVERIFY(!late->connect());
    late->close();
    Identity other;
    // A different address gives a different map key. With the first one, the entry from before the
    // close would hide whether this datagram was recorded.
    other.ip = QStringLiteral("10.9.9.10");
    const QByteArray lateDatagram = datagram(1002, other);
    ::sendto(udp, lateDatagram.constData(), lateDatagram.size(), 0,
             reinterpret_cast<const sockaddr *>(&udpTo), sizeof udpTo);
    ::close(udp);
    // The absence of an entry means something only after a loop that is still running has had time
    // to read the datagram.
    QTest::qWait(200);
    QCOMPARE(hub->copyOnLineDevices().count("10.9.9.10:5856"), size_t(0));
}

void TestHub::destroyedWithoutClose() {
    Quillmar *const h = hub.get();
    h->threadPool->enqueue([h] { h->tcpProtocol.createTcpServer(); });
    h->threadPool->enqueue([h] { h->udpProtocol.handleUdp(); });
    h->threadPool->enqueue([h] { h->deviceManager.scannDevice(); });
    const auto started = std::chrono::steady_clock::now();
    // No close() comes first, so the destructor itself has to stop the loops and wait for the
    // pool. Were it to free the members while a loop runs, the loop would work on a destroyed hub.
    hub.reset();
    QVERIFY(std::chrono::steady_clock::now() - started < std::chrono::milliseconds(5500));
}

void TestHub::randomInputSurvives() {
    // Whatever arrives, datagram or first frame, is read inside its bytes.
    QRandomGenerator random(20260101);
    // The seed is fixed, so a failing round can be run again. Sizes go from 0 up to and including
    // udpReceiveBytes, because bounded() leaves out its upper limit. The rounds check nothing by
    // themselves: a crash or a hang is the failure.
    for (int round = 0; round < 1000; ++round) {
        QByteArray bytes(random.bounded(PeerLimits::udpReceiveBytes + 1), Qt::Uninitialized);
        for (char &b : bytes)
            b = char(random.bounded(256));
        // Random bytes would hardly ever start with the magic, and nearly all rounds would end at
        // the first check. Three out of four get it, so the parsing behind it is reached.
        if (bytes.size() >= 4 && random.bounded(4) != 0)
            bytes.replace(0, 4, "vemt");
        handDatagram(*hub, bytes);
        if (round % 100 == 0) {
            // Keeps the map (and each browser push) small; its bound is tested apart.
            forgetAllDevices(*hub);
        }
    }
    for (int round = 0; round < 100; ++round) {
        QByteArray bytes(random.bounded(64), Qt::Uninitialized);
        for (char &b : bytes)
            b = char(random.bounded(256));
        // Commands run from 1101 to 1108 with counts below 1048576, far more than the short body
        // can hold, so a count taken at its word would read past the frame.
        QByteArray frame = legacyFrame(1101 + random.bounded(8), random.bounded(1 << 20), Identity(),
                                       [&](DataEnc &enc) { enc.putString(bytes.toStdString()); });
        // The cut can fall anywhere from an empty frame to the complete one, so the header, the
        // identity and the body are each broken off at some point.
        frame.truncate(random.bounded(frame.size() + 1));
        Connection connection;
        connection.write(frame);
        ::shutdown(connection.peer, SHUT_WR);
        std::thread served(
            [&] { hub->tcpProtocol.handleTcp(std::make_unique<TCPClient>(connection.served)); });
        // The answer does not matter; reading to the end makes sure that the hub has let go of the
        // connection before the next round.
        connection.readAll();
        served.join();
    }
    // Random datagrams may have left entries behind. Emptying the map makes sure that the last
    // check is not decided by its size limit.
    forgetAllDevices(*hub);
    handDatagram(*hub, datagram(1002, Identity()));
    QCOMPARE(hub->copyOnLineDevices().count("10.9.9.9:5856"), size_t(1));
}

void TestHub::onlineMapBounded() {
    Identity who;
    handDatagram(*hub, datagram(1002, who));
    // With the peer already recorded, this makes 51 more senders than the map may hold.
    for (int i = 0; i < int(PeerLimits::maxOnlineDevices) + 50; ++i) {
        Identity made;
        made.ip = QStringLiteral("10.7.%1.%2").arg(i / 250).arg(i % 250);
        handDatagram(*hub, datagram(1002, made));
    }
    QCOMPARE(hub->copyOnLineDevices().size(), PeerLimits::maxOnlineDevices);
    // A known peer still refreshes.
    const qint64 before = hub->copyOnLineDevices().at("10.9.9.9:5856").getSetTime();
    // Times are kept in milliseconds, so without a pause both could be equal and the strict
    // comparison below would fail.
    QTest::qWait(5);
    who.name = QStringLiteral("renamed");
    handDatagram(*hub, datagram(1002, who));
    // at() throws if the key is gone, so this also shows that the oldest entry was not pushed out:
    // a full map turns newcomers away and still updates those it knows.
    const Device after = hub->copyOnLineDevices().at("10.9.9.9:5856");
    QCOMPARE(after.getDevName(), QStringLiteral("renamed"));
    QVERIFY(after.getSetTime() > before);
}

void TestHub::unboundUdpPortEndsLoop() {
    hub->close();
    // The hub made by init() is removed so that the new one below comes up with the port already
    // taken.
    hub.reset();
    // Someone else holds the UDP port: the loop ends instead of spinning.
    const int taken = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(Config::instance()->snapshot().udpPort));
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    QCOMPARE(::bind(taken, reinterpret_cast<const sockaddr *>(&at), sizeof at), 0);
    hub = std::make_unique<Quillmar>(window.get(), LHttpServer::factory());
    std::atomic<bool> returned{false};
    std::thread loop([&] {
        hub->udpProtocol.handleUdp();
        returned = true;
    });
    // No close() has been called, so the loop can only have ended by itself because of the failed
    // bind.
    QTRY_VERIFY_WITH_TIMEOUT(returned.load(), 2000);
    loop.join();
    ::close(taken);
}

// Supplies main(), which runs the slots in the order they are declared. The moc output has to be
// included below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestHub)
#include "hub.moc"
