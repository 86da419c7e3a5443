#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <functional>

// A ZIP archive written to a file for browsers, one entry after the other:
// open, then for each entry entryOpen / entryWrite... / entryClose, then close.
// Names are stored as UTF-8 with the language-encoding flag, entries carry
// Unix modes and their file's time, and Zip64 records are written where sizes,
// offsets or the entry count need them. Every call reports failure; after a
// failure the archive is unusable and the caller deletes it.
class ZipWriter {
public:
    ZipWriter() = default;
    // An archive still open is closed (its result is lost: call close()).
    ~ZipWriter();
    ZipWriter(const ZipWriter &) = delete;
    ZipWriter &operator=(const ZipWriter &) = delete;

    // Creates (or replaces) the archive at path; level is the deflate level.
    bool open(const QString &path, int level = 6);
    // Starts an entry. name uses "/" between folders; a "\" in it becomes "_"
    // and leading "/" are dropped, so no extractor sees a climbing entry.
    // expectedSize is the most that will be written to it (it picks Zip64).
    bool entryOpen(const QString &name, const QDateTime &modified, bool executable, qint64 expectedSize);
    bool entryWrite(const char *data, qint64 length);
    bool entryClose();
    bool close();

    // Adds the regular file at path as the entry name, reading no more than the
    // size it has now. A file that cannot be opened becomes an empty entry.
    // False only when the archive itself failed.
    bool addFile(const QString &name, const QString &path);

    // check is asked each time about everyBytes more went into the archive
    // (entry data, and an estimate of each entry's records); when it says no,
    // the archive is stopped: this and every later call fails.
    void setGrowthCheck(std::function<bool()> check, qint64 everyBytes);
    bool wasStopped() const { return stopped; }

    bool isOpen() const { return zip != nullptr; }
    qint64 entryCount() const { return entries; }

    // The stored form of an entry name (see entryOpen).
    static QString entryName(const QString &name);

private:
    void *zip = nullptr;
    QString archivePath;
    int level = 6;
    bool inEntry = false;
    qint64 entries = 0;
    std::function<bool()> growthCheck;
    qint64 checkEvery = 0;
    qint64 sinceCheck = 0;
    bool stopped = false;

    bool grow(qint64 bytes);
};
