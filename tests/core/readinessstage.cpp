// The readiness stage over real loopback connections from several source
// addresses (run under `unshare -n`, which gives the test a loopback of its own).
#include <QProcess>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "core/openingreader.h"
#include "core/readinessstage.h"
#include "core/tcpclient.h"

namespace {

using namespace std::chrono_literals;

// Openings of this test: six bytes. One that starts with 'X' is refused at
// once; one that starts with 'E' is handed on if the peer ends it early.
class SixBytes : public OpeningReader {
public:
    // Decides from the bytes taken so far and those now waiting, and says how many of the latter
    // belong to the opening. With "ab" taken and "cdefgh" waiting, want is 4: the answer is
    // Complete with 4, and "gh" is left alone. With nothing taken yet it reads waiting[0], so size
    // must be at least 1.
    Verdict judge(const QByteArray &taken, const char *waiting, int size) override {
        if ((taken.isEmpty() ? waiting[0] : taken[0]) == 'X')
            return {Verdict::Refuse, 0};
        const int want = 6 - taken.size();
        if (size >= want)
            return {Verdict::Complete, want};
        return {Verdict::More, size};
    }
    // Asked about a peer that ended before six bytes: true has the short opening handed on, false
    // has the connection closed.
    bool completeAtEnd(const QByteArray &taken) const override { return taken.startsWith('E'); }
};

// What the stage handed on, kept open until the test lets it go.
class Served {
public:
    // Used as the stage's hand-on callback. It moves the connection out of the caller's object
    // into the list, wakes waitFor() after releasing the lock, and never turns one down.
    bool take(ReadinessStage::Opened &opened) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            list.push_back(std::make_unique<ReadinessStage::Opened>(std::move(opened)));
        }
        arrived.notify_all();
        return true;
    }
    // Waits for the number of connections held now, not for a total since the start. After
    // finishFirst() the same n therefore waits for one more arrival.
    bool waitFor(size_t n, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, timeout, [&] { return list.size() >= n; });
    }
    size_t count() {
        const std::lock_guard<std::mutex> lock(mutex);
        return list.size();
    }
    QByteArray bytes(size_t i) {
        const std::lock_guard<std::mutex> lock(mutex);
        return list.at(i)->bytes;
    }
    // The pointer is borrowed: it is valid until finishFirst() removes that entry or this object
    // is destroyed.
    TCPClient *client(size_t i) {
        const std::lock_guard<std::mutex> lock(mutex);
        return list.at(i)->client.get();
    }
    ReadinessStage::Clock::time_point deadline(size_t i) {
        const std::lock_guard<std::mutex> lock(mutex);
        return list.at(i)->deadline;
    }
    bool complete(size_t i) {
        const std::lock_guard<std::mutex> lock(mutex);
        return list.at(i)->complete;
    }
    // Ends the oldest served connection: its slot goes free.
    void finishFirst() {
        // The entry is taken out under the lock but closed after it, so a hand-on set off by the
        // close can enter take() without waiting for this function. The list must not be empty, so
        // tests call waitFor() first. Later entries move down by one index.
        std::unique_ptr<ReadinessStage::Opened> first;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            first = std::move(list.front());
            list.pop_front();
        }
        first->client->close();
    }
    ~Served() {
        for (auto &opened : list)
            opened->client->close();
    }

private:
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::unique_ptr<ReadinessStage::Opened>> list;
};

class Listener {
public:
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        // The port is left at zero, so the system picks a free one; getsockname() then tells
        // which, and connectFrom() uses it.
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::listen(fd, 1024);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    ~Listener() { ::close(fd); }
    // A connection from 127.0.0.<from>: the peer's end, and the accepted end for the stage.
    std::pair<int, std::unique_ptr<TCPClient>> connectFrom(int from) const {
        // One thread can do both ends because the kernel completes the handshake from the listen
        // queue before accept4() is called. Connections are made one at a time, so the accepted
        // socket belongs to this peer.
        const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(0x7f000000u | static_cast<unsigned>(from));
        ::bind(peer, reinterpret_cast<sockaddr *>(&local), sizeof local);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(peer, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        const int accepted = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        return {peer, std::make_unique<TCPClient>(accepted)};
    }

private:
    int fd = -1;
    int port = 0;
};

void sendText(int fd, const QByteArray &bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return, where SIGPIPE would
    // end the whole test program.
    QCOMPARE(::send(fd, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL),
             static_cast<ssize_t>(bytes.size()));
}

// True when the stage closed the peer's connection within timeout.
bool closedWithin(int fd, std::chrono::milliseconds timeout) {
    // poll() reports a closed connection as readable, just like one with data, so the read below
    // tells them apart: 0 is an orderly end, -1 a reset, and 1 means that a byte came and the
    // connection is open.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1)
        return false;
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

// Looks once without waiting. Any event counts as not open, including a hang-up, which poll()
// reports even though only POLLIN is asked for.
bool stillOpen(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

// The limits are small so that a few connections reach them: a fourth waiting one from one
// address, a seventh overall, or a third handed on for one address. Tests vary the opening
// time-out to keep it out of the way or to bring it into play.
ReadinessStage::Settings settings(int timeoutMs = 2000) {
    ReadinessStage::Settings s;
    s.openingTimeoutMs = timeoutMs;
    s.waitingTotal = 6;
    s.waitingPerAddress = 3;
    s.workersPerAddress = 2;
    s.maxStagedBytes = 1024;
    return s;
}

// Owns the peers' ends, so they are closed even when a failed check leaves the test early.
struct Peers {
    std::vector<int> fds;
    ~Peers() {
        for (const int fd : fds)
            ::close(fd);
    }
};

} // namespace

class TestReadinessStage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // The loopback of a new network namespace starts out down, and no connection would succeed
        // before it is up.
        QProcess::execute(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"),
                                                 QStringLiteral("lo"), QStringLiteral("up")});
    }
    void handsOnCompleteOpenings_data();
    void handsOnCompleteOpenings();
    void deadlineCountsFromArrivalNotFromEachByte();
    void oldestOfAnAddressMakesRoom();
    void oldestOfAllMakesRoom();
    void workersPerAddressAreBounded();
    void stopClosesWhatWaits();
    void waitForAWorkerKeepsTheTimeLeft();
};

void TestReadinessStage::handsOnCompleteOpenings_data() {
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<bool>("handedOn");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("complete");
    // Only the first six of the eight bytes belong to the opening; "gh" must stay unread for
    // whoever serves the connection.
    QTest::newRow("at once, with more behind it")
        << QList<QByteArray>{"abcdefgh"} << true << QByteArray("abcdef") << true;
    QTest::newRow("byte by byte") << QList<QByteArray>{"a", "b", "c", "d", "e", "f"} << true
                                  << QByteArray("abcdef") << true;
    QTest::newRow("refused") << QList<QByteArray>{"Xabcdef"} << false << QByteArray() << false;
    // An empty piece stands for the peer ending its side. "Eab" and "ab" are both too short, and
    // the leading 'E' alone decides that the first is handed on, marked as not complete.
    QTest::newRow("ended early, handed on")
        << QList<QByteArray>{"Eab", ""} << true << QByteArray("Eab") << false;
    QTest::newRow("ended early, closed") << QList<QByteArray>{"ab", ""} << false << QByteArray() << false;
}

void TestReadinessStage::handsOnCompleteOpenings() {
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(bool, handedOn);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, complete);
    // The stage's callback refers to this object, so it is declared before the stage and thus
    // outlives it.
    Served served;
    Listener listener;
    ReadinessStage stage([] { return std::make_unique<SixBytes>(); },
                         [&](ReadinessStage::Opened &o) { return served.take(o); }, settings());
    auto [peer, client] = listener.connectFrom(2);
    Peers peers{{peer}};
    stage.add(std::move(client));
    for (const QByteArray &piece : pieces) {
        // Only the sending direction is shut: the stage sees the end of the data, while the peer's
        // descriptor can still show whether the stage closes the connection.
        if (piece.isEmpty())
            ::shutdown(peer, SHUT_WR);
        else
            sendText(peer, piece);
        // The pause lets the stage see each piece by itself, so that the byte-by-byte row really
        // builds up its opening over several reads.
        QTest::qWait(30);
    }
    if (handedOn) {
        QVERIFY(served.waitFor(1));
        QCOMPARE(served.bytes(0), bytes);
        QCOMPARE(served.complete(0), complete);
        // What followed the opening is still in the socket for the handler.
        if (pieces.size() == 1) {
            char rest[8] = {};
            QCOMPARE(served.client(0)->recv(rest, sizeof rest), 2);
            QCOMPARE(QByteArray(rest, 2), QByteArray("gh"));
        }
    } else {
        QVERIFY(closedWithin(peer, 2s));
        QCOMPARE(served.count(), size_t(0));
    }
    QCOMPARE(stage.waiting(), 0);
}

void TestReadinessStage::deadlineCountsFromArrivalNotFromEachByte() {
    Served served;
    Listener listener;
    ReadinessStage stage([] { return std::make_unique<SixBytes>(); },
                         [&](ReadinessStage::Opened &o) { return served.take(o); }, settings(600));
    auto [peer, client] = listener.connectFrom(2);
    Peers peers{{peer}};
    const auto started = std::chrono::steady_clock::now();
    stage.add(std::move(client));
    // Four bytes, one every 200 ms: each resets nothing.
    bool closed = false;
    // Four bytes are fewer than the six an opening needs, so the connection cannot be completed
    // and only the time-out can end it.
    for (int i = 0; i < 4 && !closed; ++i) {
        ::send(peer, "a", 1, MSG_NOSIGNAL);
        // Also serves as the 200 ms pause between two bytes, and ends early if the stage closes
        // the connection.
        closed = closedWithin(peer, 200ms);
    }
    if (!closed)
        closed = closedWithin(peer, 2s);
    QVERIFY(closed);
    const auto took = std::chrono::steady_clock::now() - started;
    // The time-out is 600 ms; 50 ms of tolerance is allowed below it, and more above it for a busy
    // machine.
    QVERIFY(took >= 550ms);
    QVERIFY(took < 1500ms);
    QCOMPARE(served.count(), size_t(0));
}

void TestReadinessStage::oldestOfAnAddressMakesRoom() {
    Served served;
    Listener listener;
    ReadinessStage stage([] { return std::make_unique<SixBytes>(); },
                         [&](ReadinessStage::Opened &o) { return served.take(o); }, settings());
    Peers peers;
    // No bytes are sent, so all of these stay waiting. The fourth exceeds the limit of three per
    // address.
    for (int i = 0; i < 4; ++i) {
        auto [peer, client] = listener.connectFrom(2);
        peers.fds.push_back(peer);
        stage.add(std::move(client));
    }
    auto [other, otherClient] = listener.connectFrom(3);
    peers.fds.push_back(other);
    stage.add(std::move(otherClient));
    // Three of 127.0.0.2 may wait: the first went for the fourth.
    QVERIFY(closedWithin(peers.fds[0], 1s));
    for (int i = 1; i < 5; ++i)
        QVERIFY2(stillOpen(peers.fds[static_cast<size_t>(i)]), qPrintable(QString::number(i)));
    QCOMPARE(stage.waiting(), 4);
}

void TestReadinessStage::oldestOfAllMakesRoom() {
    Served served;
    Listener listener;
    ReadinessStage stage([] { return std::make_unique<SixBytes>(); },
                         [&](ReadinessStage::Opened &o) { return served.take(o); }, settings());
    Peers peers;
    for (int i = 0; i < 7; ++i) {
        auto [peer, client] = listener.connectFrom(10 + i);
        peers.fds.push_back(peer);
        stage.add(std::move(client));
    }
    QVERIFY(closedWithin(peers.fds[0], 1s));
    for (int i = 1; i < 7; ++i)
        QVERIFY(stillOpen(peers.fds[static_cast<size_t>(i)]));
    QCOMPARE(stage.waiting(), 6);
}

void TestReadinessStage::workersPerAddressAreBounded() {
    Served served;
    Listener listener;
    ReadinessStage stage([] { return std::make_unique<SixBytes>(); },
                         [&](ReadinessStage::Opened &o) { return served.take(o); }, settings());
    Peers peers;
    for (int i = 0; i < 3; ++i) {
        auto [peer, client] = listener.connectFrom(2);
        peers.fds.push_back(peer);
        // The six bytes are sent before the stage gets the connection, so each opening is complete
        // from the start and only the limit on workers can hold it back.
        sendText(peer, QByteArray("open") + char('0' + i) + 'x');
        stage.add(std::move(client));
    }
    // Another address is not held up by the first one's.
    auto [other, otherClient] = listener.connectFrom(3);
    peers.fds.push_back(other);
    sendText(other, "other!");
    stage.add(std::move(otherClient));
    QVERIFY(served.waitFor(3));
    // Gives a fourth hand-on, which would break the limit, time to show up before the count is
    // checked.
    QTest::qWait(100);
    QCOMPARE(served.count(), size_t(3));
    QCOMPARE(stage.waiting(), 1);
    QCOMPARE(served.bytes(0), QByteArray("open0x"));
    QCOMPARE(served.bytes(1), QByteArray("open1x"));
    QCOMPARE(served.bytes(2), QByteArray("other!"));
    // The third of 127.0.0.2 goes on once one of its first two ends.
    served.finishFirst();
    // finishFirst() left two in the list, so this waits for the newcomer. "open1x" and "other!"
    // have moved to 0 and 1, which puts it at index 2.
    QVERIFY(served.waitFor(3));
    QCOMPARE(served.bytes(2), QByteArray("open2x"));
    QCOMPARE(stage.waiting(), 0);
}

void TestReadinessStage::stopClosesWhatWaits() {
    Served served;
    Listener listener;
    // With an opening time-out of a minute, a close seen within one second can only come from
    // stop().
    auto stage = std::make_unique<ReadinessStage>([] { return std::make_unique<SixBytes>(); },
                                                  [&](ReadinessStage::Opened &o) { return served.take(o); },
                                                  settings(60000));
    auto [peer, client] = listener.connectFrom(2);
    Peers peers{{peer}};
    stage->add(std::move(client));
    QCOMPARE(stage->waiting(), 1);
    stage->stop();
    QVERIFY(closedWithin(peer, 1s));
    // After the stop a newcomer is closed at once.
    auto [late, lateClient] = listener.connectFrom(2);
    peers.fds.push_back(late);
    // The opening is complete, so if it is not handed on, the stop is the reason and not missing
    // bytes.
    sendText(late, "abcdef");
    stage->add(std::move(lateClient));
    QVERIFY(closedWithin(late, 1s));
    QCOMPARE(served.count(), size_t(0));
    // Destroying a stage that has already been stopped must work too.
    stage.reset();
}

void TestReadinessStage::waitForAWorkerKeepsTheTimeLeft() {
    // Openings longer than the stage holds go on short of their end and read
    // the rest before their deadline; the third of one address waits for a
    // worker far beyond its opening time-out, through no fault of its peer.
    Served served;
    Listener listener;
    ReadinessStage::Settings s = settings(300);
    // Four bytes are fewer than the six of an opening, so each is handed on with just "open" and
    // complete false.
    s.maxStagedBytes = 4;
    ReadinessStage stage([] { return std::make_unique<SixBytes>(); },
                         [&](ReadinessStage::Opened &o) { return served.take(o); }, s);
    Peers peers;
    for (int i = 0; i < 3; ++i) {
        auto [peer, client] = listener.connectFrom(2);
        peers.fds.push_back(peer);
        sendText(peer, QByteArray("open") + char('0' + i) + 'x');
        stage.add(std::move(client));
    }
    QVERIFY(served.waitFor(2));
    // Twice the opening time-out of 300 ms: the third connection must still be waiting, as its
    // time does not run while it lacks a worker.
    QTest::qWait(600);
    QCOMPARE(stage.waiting(), 1);
    served.finishFirst();
    // One of the two has gone, so this waits for the third connection, which then stands at index
    // 1.
    QVERIFY(served.waitFor(2));
    QCOMPARE(served.bytes(1), QByteArray("open"));
    QVERIFY(!served.complete(1));
    // A deadline counted straight from arrival would have passed long ago; one still ahead shows
    // that the time spent waiting for a worker was not charged to the peer.
    QVERIFY(served.deadline(1) > ReadinessStage::Clock::now());
    QVERIFY(stillOpen(peers.fds[2]));
}

QTEST_GUILESS_MAIN(TestReadinessStage)
#include "readinessstage.moc"
