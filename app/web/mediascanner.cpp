/*
 * Collects picture files folder by folder on a background thread and publishes them as a numbered
 * gallery index. scanImages() picks the locations and the constructor starts run(), which sends
 * one Walk per location into a single shared map, numbers the result with buildIndex() and offers
 * it to MediaIndex. The map stays local to the scanning thread; the atomic stopping flag is what
 * the owner uses to reach into a running walk.
 */
#include "app/web/mediascanner.h"

#include "app/web/mediaindex.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

namespace {

bool isCollected(const QFileInfo &info) {
    const QString suffix = info.suffix().toLower();
    return suffix == QLatin1String("jpg") || suffix == QLatin1String("png") ||
           suffix == QLatin1String("bmp") || suffix == QLatin1String("jpeg");
}

// One walk from one starting folder; remembers the canonical paths it entered.
class Walk {
public:
    Walk(QMap<QString, QList<QString>> &found, const std::atomic<bool> *stopping)
        : found(found), stopping(stopping) {}

    // Goes depth first and tests the flag before each folder and each entry, so a stop unwinds all
    // levels of the recursion after at most one more directory listing.
    void enter(const QString &folder) {
        if (stopped())
            return;
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        if (!canonical.isEmpty())
            entered.insert(canonical);
        const QFileInfoList entries =
            QDir(folder).entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
        for (const QFileInfo &entry : entries) {
            if (stopped())
                return;
            // Only links are checked against the entered set. With /a/loop pointing to /a, the
            // canonical path /a was recorded on entry, so the link is skipped and the recursion
            // ends.
            if (entry.isDir()) {
                if (entry.isSymLink() && entered.contains(entry.canonicalFilePath()))
                    continue;
                enter(entry.absoluteFilePath());
            } else if (isCollected(entry)) {
                found[entry.absolutePath()].append(entry.absoluteFilePath());
            }
        }
    }

private:
    bool stopped() const { return stopping && stopping->load(); }

    QMap<QString, QList<QString>> &found;
    const std::atomic<bool> *stopping;
    QSet<QString> entered;
};

// canonicalFilePath() is empty for a path that does not exist; the cleaned absolute path then
// still allows a comparison, for example /home/u/x/.. becomes /home/u.
QString resolved(const QString &path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QDir(path).absolutePath()) : canonical;
}

} // namespace

void scanMovies(const QString &folder, QMap<QString, QList<QString>> &found) {
    Walk(found, nullptr).enter(folder);
}

// The flag is declared before the thread in the class and so is initialised first; swapping them
// would let run() read it too early.
MediaScanner::MediaScanner(const QStringList &locations) : thread([this, locations] { run(locations); }) {}

MediaScanner::~MediaScanner() {
    stop();
    wait();
}

void MediaScanner::stop() {
    stopping = true;
}

void MediaScanner::wait() {
    if (thread.joinable())
        thread.join();
}

QStringList MediaScanner::galleryLocations() {
    const QString home = resolved(QDir::homePath());
    QStringList locations;
    for (const auto kind : {QStandardPaths::MoviesLocation, QStandardPaths::PicturesLocation}) {
        for (const QString &location : QStandardPaths::standardLocations(kind)) {
            if (!location.isEmpty() && resolved(location) != home)
                locations.append(location);
        }
    }
    return locations;
}

// Two folders holding 2 and 1 pictures become folder 0 with pictures 0 and 1, and folder 1 with
// picture 2. The same number goes into the folder's file entry and into medias, so either leads to
// the same path.
void MediaScanner::buildIndex(const QMap<QString, QList<QString>> &found, QMap<int, QString> &medias,
                              QMap<int, MediaFolder> &folders) {
    int folderNumber = 0;
    int running = 0;
    for (auto it = found.constBegin(); it != found.constEnd(); ++it) {
        MediaFolder folder;
        folder.path = it.key();
        for (const QString &path : it.value()) {
            folder.files.append(MediaFile{running, path});
            medias.insert(running, path);
            ++running;
        }
        folders.insert(folderNumber++, folder);
    }
}

void MediaScanner::run(const QStringList &locations) {
    QMap<QString, QList<QString>> found;
    for (const QString &location : locations)
        Walk(found, &stopping).enter(location);
    QMap<int, QString> medias;
    QMap<int, MediaFolder> folders;
    buildIndex(found, medias, folders);
    // A stopped walk leaves found incomplete. The flag is passed as a callback, so it is read when
    // publishIf asks, not before the call.
    MediaIndex::instance().publishIf(medias, folders, [this] { return !stopping.load(); });
}

std::unique_ptr<MediaScanner> scanImages() {
    return std::make_unique<MediaScanner>(MediaScanner::galleryLocations());
}
