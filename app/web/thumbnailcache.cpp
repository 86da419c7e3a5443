#include "app/web/thumbnailcache.h"

#include <QDateTime>
#include <QFileInfo>

namespace {

// What an entry costs beyond its bytes: the key, the hash node, the list node.
constexpr qint64 entryOverhead = 128;

} // namespace

ThumbnailCache::ThumbnailCache(qint64 maxBytes) : maxBytes(maxBytes) {}

ThumbnailCache &ThumbnailCache::instance() {
    static ThumbnailCache cache(processBytes);
    return cache;
}

ThumbnailCache::Key ThumbnailCache::keyOf(const QString &path) {
    const QFileInfo info(path);
    if (!info.exists())
        return {path, -1, 0};
    return {path, info.size(), info.lastModified().toMSecsSinceEpoch()};
}

ThumbnailCache::Answer ThumbnailCache::get(const Key &key, Clock::time_point deadline, const Maker &make) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        const auto entry = entries.find(key.path);
        if (entry != entries.end() && entry->key == key) {
            ages.splice(ages.begin(), ages, entry->age);
            return {Outcome::Made, entry->bytes};
        }
        const auto running = flights.find(key);
        if (running == flights.end())
            break;
        const std::shared_ptr<Flight> flight = running->second;
        ++waiters;
        const bool done = landed.wait_until(lock, deadline, [&] { return flight->landed; });
        --waiters;
        if (!done)
            return {Outcome::Busy, {}};
        if (flight->answer.outcome != Outcome::Busy)
            return flight->answer;
    }
    const auto flight = std::make_shared<Flight>();
    flights.emplace(key, flight);
    lock.unlock();
    const auto land = [&](const Answer &answer) {
        {
            const std::lock_guard<std::mutex> relock(mutex);
            flights.erase(key);
            flight->answer = answer;
            flight->landed = true;
            if (answer.outcome == Outcome::Made)
                keep(key, answer.bytes);
        }
        landed.notify_all();
    };
    Answer answer;
    try {
        answer = make(deadline);
    } catch (...) {
        land(Answer());
        throw;
    }
    land(answer);
    return answer;
}

qint64 ThumbnailCache::bytes() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return held;
}

int ThumbnailCache::count() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return int(entries.size());
}

int ThumbnailCache::waiting() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return waiters;
}

qint64 ThumbnailCache::costOf(const Entry &entry) {
    return entry.bytes.size() + entry.key.path.size() * qint64(sizeof(QChar)) + entryOverhead;
}

void ThumbnailCache::keep(const Key &key, const QByteArray &bytes) {
    // A newer thumbnail of the same path replaces the older one.
    const auto old = entries.find(key.path);
    if (old != entries.end())
        remove(old);
    Entry entry{key, bytes, {}};
    const qint64 cost = costOf(entry);
    if (cost > maxBytes)
        return;
    while (held + cost > maxBytes && !ages.empty())
        remove(entries.find(ages.back()));
    ages.push_front(key.path);
    entry.age = ages.begin();
    entries.insert(key.path, entry);
    held += cost;
}

void ThumbnailCache::remove(QHash<QString, Entry>::iterator entry) {
    held -= costOf(*entry);
    ages.erase(entry->age);
    entries.erase(entry);
}
