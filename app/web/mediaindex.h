#pragma once

#include "app/web/mediafolder.h"

#include <QMap>
#include <QString>
#include <mutex>

// The process-wide gallery index: running number to picture path, folder
// number to folder. The scan publishes both maps in one step; readers take
// copies under the lock (the maps are implicitly shared, so a copy is cheap)
// and never insert, so they see either the empty or the complete index.
class MediaIndex {
public:
    static MediaIndex &instance();

    MediaIndex(const MediaIndex &) = delete;
    MediaIndex &operator=(const MediaIndex &) = delete;

    void publish(const QMap<int, QString> &medias, const QMap<int, MediaFolder> &folders);
    // Publishes only while shouldPublish() holds, checked under the index
    // lock, so a scan stopped meanwhile leaves the index as it was.
    template <typename Predicate>
    bool publishIf(const QMap<int, QString> &medias, const QMap<int, MediaFolder> &folders,
                   Predicate shouldPublish) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!shouldPublish())
            return false;
        allMedias = medias;
        mediaFolders = folders;
        return true;
    }

    QMap<int, QString> medias() const;
    QMap<int, MediaFolder> folders() const;
    // An empty path when there is no such picture.
    QString mediaPath(int index) const;
    // False when there is no such folder; folder is left untouched then.
    bool folder(int index, MediaFolder &folder) const;

private:
    MediaIndex() = default;

    mutable std::mutex mutex;
    QMap<int, QString> allMedias;
    QMap<int, MediaFolder> mediaFolders;
};
