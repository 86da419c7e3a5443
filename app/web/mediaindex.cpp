/*
 * Holds the gallery index as two maps behind one mutex: a scan replaces both together, and readers
 * leave with copies.
 */
#include "app/web/mediaindex.h"

MediaIndex &MediaIndex::instance() {
    // Built on first use; the language makes this safe when several threads arrive at once.
    static MediaIndex index;
    return index;
}

void MediaIndex::publish(const QMap<int, QString> &medias, const QMap<int, MediaFolder> &folders) {
    // The condition always holds, so both maps are replaced unconditionally.
    publishIf(medias, folders, [] { return true; });
}

QMap<int, QString> MediaIndex::medias() const {
    std::lock_guard<std::mutex> lock(mutex);
    return allMedias;
}

QMap<int, MediaFolder> MediaIndex::folders() const {
    std::lock_guard<std::mutex> lock(mutex);
    return mediaFolders;
}

QString MediaIndex::mediaPath(int index) const {
    std::lock_guard<std::mutex> lock(mutex);
    // value() on a const map never inserts.
    return allMedias.value(index);
}

bool MediaIndex::folder(int index, MediaFolder &folder) const {
    std::lock_guard<std::mutex> lock(mutex);
    // Searching by iterator tells a missing folder from one that exists but holds no pictures.
    const auto found = mediaFolders.constFind(index);
    if (found == mediaFolders.constEnd())
        return false;
    folder = found.value();
    return true;
}
