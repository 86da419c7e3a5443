#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

// Thumbnails made once and kept, in bytes at most the bound it is given
// (the least recently used go first). An entry is keyed by the picture's
// path, size and modification time, so a picture changed since is made
// again. Requests for a picture that is being made wait for that one decode
// instead of decoding it side by side.
class ThumbnailCache {
public:
    using Clock = std::chrono::steady_clock;

    // Room for about a thousand gallery thumbnails.
    static constexpr qint64 processBytes = 16LL * 1024 * 1024;

    struct Key {
        QString path;
        qint64 size = -1;
        qint64 modifiedMs = 0;

        bool operator==(const Key &other) const {
            return path == other.path && size == other.size && modifiedMs == other.modifiedMs;
        }
        bool operator<(const Key &other) const {
            return std::tie(path, size, modifiedMs) < std::tie(other.path, other.size, other.modifiedMs);
        }
    };

    enum class Outcome {
        Made,
        // No thumbnail: the file is gone or cannot be decoded.
        None,
        // The decode could not start before the deadline.
        Busy
    };

    struct Answer {
        Outcome outcome = Outcome::None;
        QByteArray bytes;
    };

    // Makes the thumbnail, waiting for any resource at most until the deadline.
    using Maker = std::function<Answer(Clock::time_point deadline)>;

    explicit ThumbnailCache(qint64 maxBytes);
    ThumbnailCache(const ThumbnailCache &) = delete;
    ThumbnailCache &operator=(const ThumbnailCache &) = delete;

    // The process's cache, processBytes large.
    static ThumbnailCache &instance();
    // The key of the file at path as it is now.
    static Key keyOf(const QString &path);

    // The kept thumbnail of key; else the answer of a decode of key that is
    // running (waited for until deadline: Busy after it); else make(deadline),
    // whose thumbnail is kept. A decode that was itself turned away (Busy) is
    // followed by a try of one's own.
    Answer get(const Key &key, Clock::time_point deadline, const Maker &make);

    qint64 bytes() const;
    int count() const;
    // Requests waiting for another's decode now (for tests and benchmarks).
    int waiting() const;

private:
    struct Flight {
        bool landed = false;
        Answer answer;
    };
    struct Entry {
        Key key;
        QByteArray bytes;
        std::list<QString>::iterator age;
    };

    static qint64 costOf(const Entry &entry);
    // Called with the lock held.
    void keep(const Key &key, const QByteArray &bytes);
    void remove(QHash<QString, Entry>::iterator entry);

    const qint64 maxBytes;
    mutable std::mutex mutex;
    std::condition_variable landed;
    // One entry per path, the most recently used path first in ages.
    QHash<QString, Entry> entries;
    std::list<QString> ages;
    std::map<Key, std::shared_ptr<Flight>> flights;
    qint64 held = 0;
    int waiters = 0;
};
