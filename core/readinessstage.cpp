/*
 * Holds connections until their opening bytes have been judged, then hands them to the dispatch
 * callback, with a limit on how many of one address are worked on at once. One thread runs loop(),
 * while add() and the release of a WorkerSlot work on the caller's thread. They share the maps in
 * Core under one mutex, which is not held during dispatch. progress() judges an entry and act()
 * closes it, has it polled or passes it to ready(), which hands it on or parks it until a slot of
 * its address is released.
 */
#include "core/readinessstage.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "core/openingreader.h"
#include "core/platform/readinesspoller.h"
#include "core/tcpclient.h"

namespace {
using Clock = ReadinessStage::Clock;

// Accepts a null pointer, which is what forget() returns for an unknown key.
void closeClient(std::unique_ptr<TCPClient> &client) {
    if (client)
        client->close();
    client.reset();
}
} // namespace

// Each WorkerSlot shares ownership of the Core, so a slot that outlives the stage still has the
// mutex and the counts it reports to.
struct ReadinessStage::Core : std::enable_shared_from_this<ReadinessStage::Core> {
    struct Entry {
        std::unique_ptr<TCPClient> client;
        std::unique_ptr<OpeningReader> reader;
        QString address;
        // Bytes already received from the socket; they must travel on with the connection, since
        // nobody can read them there again.
        QByteArray taken;
        Clock::time_point deadline;
        // When it began to wait for a worker of its address.
        Clock::time_point parkedAt;
        bool polled = false;
        bool parked = false;
        // Turns false when the opening is handed on short of its end: the byte limit was reached
        // or the peer stopped sending.
        bool complete = true;
    };
    enum class Outcome { Wait, Close, Ready };

    Core(ReaderFactory readers, Dispatch dispatch, Settings settings)
        : readers(std::move(readers)), dispatch(std::move(dispatch)), settings(settings),
          openingTimeoutMs(settings.openingTimeoutMs),
          scratch(static_cast<size_t>(std::max(1, settings.maxStagedBytes))) {}

    ReaderFactory readers;
    Dispatch dispatch;
    const Settings settings;
    std::atomic<int> openingTimeoutMs;
    ReadinessPoller poller;

    mutable std::mutex mutex;
    std::condition_variable handingDone;
    bool stopped = false;
    // Dispatch calls now running outside the lock; stop() waits until there are none.
    int handing = 0;
    std::uint64_t nextKey = 0;
    // Keys grow with arrival, so the first entry is the oldest.
    std::map<std::uint64_t, Entry> entries;
    // Covers parked entries too, so they count towards waitingPerAddress. The sets are ordered,
    // which puts the oldest key first.
    std::map<QString, std::set<std::uint64_t>> byAddress;
    // The key keeps entries with equal deadlines apart. Parked entries are taken out, so they do
    // not expire.
    std::set<std::pair<Clock::time_point, std::uint64_t>> deadlines;
    // Places in use per address, counted from the hand-on until the WorkerSlot is released.
    std::map<QString, int> busy;
    // Keys waiting for a place, the longest parked first. An empty queue is erased at once, so a
    // queue that is found has a front.
    std::map<QString, std::deque<std::uint64_t>> parked;
    // Peeked bytes; used with the lock held.
    std::vector<char> scratch;

    // With the lock held: reads what has arrived and asks the reader about it.
    Outcome progress(Entry &entry) {
        const int fd = entry.client->getFd();
        for (;;) {
            const int room = settings.maxStagedBytes - static_cast<int>(entry.taken.size());
            if (room <= 0) {
                entry.complete = false;
                return Outcome::Ready;
            }
            const int want = std::min(room, static_cast<int>(scratch.size()));
            // Peeks first and receives below only what the reader claims, so bytes after the
            // opening stay in the socket for whoever handles the connection next.
            const int n = ReadinessPoller::receiveNow(fd, scratch.data(), want, true);
            if (n == -2)
                return Outcome::Wait;
            if (n < 0)
                return Outcome::Close;
            // The peer has finished sending, and the reader decides whether the bytes taken so far
            // will do.
            if (n == 0) {
                entry.complete = false;
                return entry.reader->completeAtEnd(entry.taken) ? Outcome::Ready : Outcome::Close;
            }
            const OpeningReader::Verdict verdict = entry.reader->judge(entry.taken, scratch.data(), n);
            if (verdict.state == OpeningReader::Verdict::Refuse)
                return Outcome::Close;
            const int take = std::clamp(verdict.take, 0, n);
            // A reader that wants more must take what it was shown, or it would be shown it forever.
            if (verdict.state == OpeningReader::Verdict::More && take < n)
                return Outcome::Close;
            if (take > 0) {
                const int start = static_cast<int>(entry.taken.size());
                entry.taken.resize(start + take);
                // These bytes were just peeked and the lock keeps other progress() calls out, so a
                // different count is treated as a broken connection.
                if (ReadinessPoller::receiveNow(fd, entry.taken.data() + start, take, false) != take)
                    return Outcome::Close;
            }
            if (verdict.state == OpeningReader::Verdict::Complete)
                return Outcome::Ready;
            // With a limit of 1000 and 600 bytes taken, want is 400. A peek of 150 has emptied the
            // socket for now; a full 400 goes round again and meets the limit check at the top.
            if (n < want)
                return Outcome::Wait;
        }
    }

    // With the lock held: forgets the entry; its connection goes to the caller.
    std::unique_ptr<TCPClient> forget(std::uint64_t key) {
        const auto found = entries.find(key);
        if (found == entries.end())
            return nullptr;
        Entry &entry = found->second;
        // The descriptor leaves the poller here, before the caller can close the connection and
        // its number can be used again.
        if (entry.polled)
            poller.remove(entry.client->getFd());
        // Does nothing for a parked entry, whose deadline ready() has already erased.
        deadlines.erase({entry.deadline, key});
        const auto address = byAddress.find(entry.address);
        if (address != byAddress.end()) {
            address->second.erase(key);
            if (address->second.empty())
                byAddress.erase(address);
        }
        if (entry.parked) {
            const auto queue = parked.find(entry.address);
            if (queue != parked.end()) {
                // An entry can be closed while parked, to make room for a newcomer or by stop(),
                // so its key may stand anywhere in the queue.
                queue->second.erase(std::remove(queue->second.begin(), queue->second.end(), key),
                                    queue->second.end());
                if (queue->second.empty())
                    parked.erase(queue);
            }
        }
        std::unique_ptr<TCPClient> client = std::move(entry.client);
        entries.erase(found);
        return client;
    }

    // Needs the lock. References to the entry are invalid afterwards; an unknown key is ignored.
    void close(std::uint64_t key) {
        std::unique_ptr<TCPClient> client = forget(key);
        closeClient(client);
    }

    // With the lock held: the opening is ready; hands it on when its address
    // has a free place, else parks it.
    void ready(std::uint64_t key, std::vector<Opened> &out) {
        Entry &entry = entries.at(key);
        // Polling ends before parking: unread bytes would otherwise make the level-triggered
        // poller report the socket again and again.
        if (entry.polled) {
            poller.remove(entry.client->getFd());
            entry.polled = false;
        }
        deadlines.erase({entry.deadline, key});
        int &working = busy[entry.address];
        if (working >= settings.workersPerAddress) {
            entry.parked = true;
            entry.parkedAt = Clock::now();
            parked[entry.address].push_back(key);
            return;
        }
        // The place is counted under the same lock as the test above, so two connections cannot
        // both get the last one.
        ++working;
        out.push_back(take(key));
    }

    // With the lock held: the entry leaves as a handed-on connection (its
    // address's place already counted).
    Opened take(std::uint64_t key) {
        Entry &entry = entries.at(key);
        Opened opened;
        opened.bytes = std::move(entry.taken);
        opened.complete = entry.complete;
        // With a deadline at 10 s, parked at 4 s and taken at 9 s, the 5 s of parking are added
        // below. The new deadline is 15 s, which leaves the same 6 s as at the moment of parking.
        opened.deadline = entry.deadline;
        // Waiting for a worker of its address is not the peer's delay: an
        // opening handed on short of its end keeps the time it had left.
        if (entry.parked)
            opened.deadline += Clock::now() - entry.parkedAt;
        // Built before forget(), which destroys the entry and its address.
        opened.slot = WorkerSlot(shared_from_this(), entry.address);
        entry.parked = false; // its queue entry was taken by the caller, or it never had one
        opened.client = forget(key);
        return opened;
    }

    // Needs the lock, and the entry may be gone when it returns.
    void act(std::uint64_t key, Outcome outcome, std::vector<Opened> &out) {
        if (outcome == Outcome::Close) {
            close(key);
        } else if (outcome == Outcome::Ready) {
            ready(key, out);
        } else {
            Entry &entry = entries.at(key);
            if (!entry.polled) {
                // When the poller refuses the socket the connection is closed, since its readiness
                // would never be reported.
                entry.polled = poller.add(entry.client->getFd(), key);
                if (!entry.polled)
                    close(key);
            }
        }
    }

    // Without the lock.
    void handOn(std::vector<Opened> &list) {
        // dispatch runs without the lock because it may release a slot, and release() locks the
        // same mutex.
        for (Opened &opened : list) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (stopped) {
                    lock.unlock();
                    closeClient(opened.client);
                    continue;
                }
                ++handing;
            }
            if (!dispatch(opened))
                closeClient(opened.client);
            {
                const std::lock_guard<std::mutex> lock(mutex);
                --handing;
            }
            handingDone.notify_all();
        }
        // Slots still in the list are released here, which can hand on the next parked connection
        // through a nested call. The lock must therefore be free.
        list.clear();
    }

    void release(const QString &address) {
        std::vector<Opened> out;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            const auto working = busy.find(address);
            if (working != busy.end() && --working->second <= 0)
                busy.erase(working);
            if (stopped)
                return;
            const auto queue = parked.find(address);
            if (queue == parked.end())
                return;
            // The key is popped here because take() clears the parked flag, after which forget()
            // no longer looks in the queue.
            const std::uint64_t key = queue->second.front();
            queue->second.pop_front();
            if (queue->second.empty())
                parked.erase(queue);
            // The freed place goes to the parked connection under the same lock, so a newcomer
            // cannot slip in between. The count may have been erased above and then starts again
            // from zero.
            ++busy[address];
            out.push_back(take(key));
        }
        handOn(out);
    }

    void add(std::unique_ptr<TCPClient> client) {
        if (!client)
            return;
        const QString address = client->getRemoteIP();
        std::vector<Opened> out;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (stopped || client->getFd() < 0) {
                closeClient(client);
                return;
            }
            // Room for the newcomer: the oldest of its address, then the oldest of all.
            for (auto mine = byAddress.find(address);
                 mine != byAddress.end() &&
                 static_cast<int>(mine->second.size()) >= settings.waitingPerAddress;
                 mine = byAddress.find(address))
                close(*mine->second.begin());
            // close() erases the first entry, so begin() is fetched anew each round. The test for
            // emptiness ends the loop when the limit is zero.
            while (static_cast<int>(entries.size()) >= settings.waitingTotal && !entries.empty())
                close(entries.begin()->first);

            const std::uint64_t key = nextKey++;
            Entry entry;
            entry.client = std::move(client);
            entry.reader = readers();
            entry.address = address;
            entry.deadline = Clock::now() + std::chrono::milliseconds(openingTimeoutMs.load());
            // Determined before the insertion, as the new deadline would otherwise be compared
            // with itself.
            const bool earliest = deadlines.empty() || entry.deadline < deadlines.begin()->first;
            deadlines.insert({entry.deadline, key});
            byAddress[address].insert(key);
            Entry &placed = entries.emplace(key, std::move(entry)).first->second;
            // Judged at once on the caller's thread: an opening that has already arrived is handed
            // on without going through the poller.
            const Outcome outcome = placed.reader ? progress(placed) : Outcome::Close;
            act(key, outcome, out);
            // The loop may be sleeping until a later deadline or without any limit, and must work
            // out its timeout again.
            if (earliest && outcome == Outcome::Wait)
                poller.wake();
        }
        handOn(out);
    }

    void loop() {
        std::vector<std::uint64_t> ready;
        for (;;) {
            int timeout = -1;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                if (stopped)
                    return;
                if (!deadlines.empty()) {
                    // Rounded up, since 0.4 ms cut to 0 would make the loop spin until the
                    // deadline had passed.
                    const auto left =
                        std::chrono::ceil<std::chrono::milliseconds>(deadlines.begin()->first - Clock::now());
                    timeout = static_cast<int>(std::max<long long>(0, left.count()));
                }
            }
            // The pause keeps a failing wait from turning this into a busy loop.
            if (!poller.wait(ready, timeout))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::vector<Opened> out;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                if (stopped)
                    return;
                for (const std::uint64_t key : ready) {
                    // Another thread may have closed the entry since wait() returned. Keys are not
                    // reused, unlike descriptors, so an outdated key cannot reach a newer
                    // connection.
                    const auto found = entries.find(key);
                    if (found == entries.end() || found->second.parked)
                        continue;
                    act(key, progress(found->second), out);
                }
                const Clock::time_point now = Clock::now();
                // Arrived bytes are judged first, so an opening that they complete is handed on
                // even if its deadline has just passed.
                while (!deadlines.empty() && deadlines.begin()->first <= now)
                    close(deadlines.begin()->second);
            }
            handOn(out);
        }
    }

    // Must not be called from inside dispatch: that call is itself counted in handing, so the wait
    // would never end. A second call finds nothing left to close.
    void stop() {
        std::unique_lock<std::mutex> lock(mutex);
        stopped = true;
        while (!entries.empty())
            close(entries.begin()->first);
        poller.wake();
        // Waiting gives up the mutex, which handOn() needs to lower the count.
        handingDone.wait(lock, [this] { return handing == 0; });
    }
};

ReadinessStage::WorkerSlot::WorkerSlot(std::shared_ptr<Core> core, QString address)
    : core(std::move(core)), address(std::move(address)) {}

ReadinessStage::WorkerSlot::~WorkerSlot() {
    release();
}

// The moved-from slot is left with a null core, so its destructor releases nothing and the place
// is given back once.
ReadinessStage::WorkerSlot::WorkerSlot(WorkerSlot &&other) noexcept
    : core(std::move(other.core)), address(std::move(other.address)) {}

ReadinessStage::WorkerSlot &ReadinessStage::WorkerSlot::operator=(WorkerSlot &&other) noexcept {
    if (this != &other) {
        // The place held so far is given back before the other one is taken over.
        release();
        core = std::move(other.core);
        address = std::move(other.address);
    }
    return *this;
}

void ReadinessStage::WorkerSlot::release() {
    if (!core)
        return;
    // Moving core out makes a second release do nothing, and the local copy keeps the Core alive
    // during the call even if this was its last owner.
    const std::shared_ptr<Core> held = std::move(core);
    held->release(address);
}

ReadinessStage::ReadinessStage(ReaderFactory readers, Dispatch dispatch)
    : ReadinessStage(std::move(readers), std::move(dispatch), Settings()) {}

ReadinessStage::ReadinessStage(ReaderFactory readers, Dispatch dispatch, Settings settings)
    : core(std::make_shared<Core>(std::move(readers), std::move(dispatch), settings)) {
    // The stage may hold far more connections than the default soft limit allows.
    ReadinessPoller::raiseDescriptorLimit();
    // The thread borrows the Core without owning it, which holds because the destructor joins the
    // thread before the member goes away.
    Core *const loopCore = core.get();
    loopThread = std::thread([loopCore] { loopCore->loop(); });
}

ReadinessStage::~ReadinessStage() {
    // Has to come before the join, as loop() returns only once it sees the stopped flag.
    stop();
    if (loopThread.joinable())
        loopThread.join();
}

void ReadinessStage::add(std::unique_ptr<TCPClient> client) {
    core->add(std::move(client));
}

void ReadinessStage::stop() {
    core->stop();
}

// Applies to connections added from now on; those already waiting keep their deadline.
void ReadinessStage::setOpeningTimeout(int ms) {
    core->openingTimeoutMs.store(ms);
}

int ReadinessStage::openingTimeout() const {
    return core->openingTimeoutMs.load();
}

// Includes parked connections, but not those already handed on.
int ReadinessStage::waiting() const {
    const std::lock_guard<std::mutex> lock(core->mutex);
    return static_cast<int>(core->entries.size());
}
