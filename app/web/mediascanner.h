#pragma once

#include "app/web/mediafolder.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <thread>

// Adds every picture below folder to found, under the absolute path of the
// folder that holds it. A folder already entered by this walk is not entered
// again through a link, so link cycles end.
void scanMovies(const QString &folder, QMap<QString, QList<QString>> &found);

// Owns the one thread that walks the picture folders and publishes the gallery
// index. Destroying it stops the walk and joins the thread, so nothing runs or
// publishes after the web service has gone.
class MediaScanner {
public:
    // Starts walking the locations in order; returns at once.
    explicit MediaScanner(const QStringList &locations);
    ~MediaScanner();
    MediaScanner(const MediaScanner &) = delete;
    MediaScanner &operator=(const MediaScanner &) = delete;

    // Asks the walk to end early; it then publishes nothing.
    void stop();
    // Blocks until the thread has ended.
    void wait();

    // The movies locations, then the pictures locations, each in the order the
    // system gives them. A location that resolves to the home folder itself (an
    // unset or disabled XDG user folder) is left out so the home is never walked.
    static QStringList galleryLocations();
    // Numbers folders in key order and pictures across them, folder by folder.
    static void buildIndex(const QMap<QString, QList<QString>> &found, QMap<int, QString> &medias,
                           QMap<int, MediaFolder> &folders);

private:
    void run(const QStringList &locations);

    std::atomic<bool> stopping{false};
    std::thread thread;
};

// Starts the scan of the standard picture and video folders.
std::unique_ptr<MediaScanner> scanImages();
