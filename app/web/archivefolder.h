#pragma once

#include <QString>
#include <QtGlobal>

#include <map>
#include <mutex>

// The folder ".cache" below the receive folder, where archives for browsers
// wait for their one download. An archive is named by a fresh UUID (32
// lower-case hex digits) and ".zip"; nothing else there is ever served.
//
// What one host can make the folder hold is bounded: archives being built at
// once, archives waiting, and their bytes on disk; an archive nobody fetched
// within minutes is removed. The one object keeps, under its lock, which
// archives of this run are being built or wait, and for which address.
class ArchiveFolder {
public:
    struct Budget {
        // Archives being built at once, for one address and in all.
        int buildsPerAddress = 2;
        int buildsInAll = 4;
        // Archives waiting for their download, for one address and in all.
        int waitingPerAddress = 16;
        int waitingInAll = 64;
        // Bytes in the folder: at most a share of the space its file system
        // has free (counting the archives as free); and what the archives
        // other than the one being written hold, at most this ceiling. One
        // large archive may thus use the room of an ample disk, while a flood
        // of them holds little more than the ceiling.
        qint64 ceilingBytes = 2LL * 1024 * 1024 * 1024;
        int freeSharePercent = 50;
        // An archive not fetched this long after it was made is removed.
        qint64 keepForMs = 10LL * 60 * 1000;
        // How often the folder is swept without a request.
        qint64 sweepEveryMs = 60LL * 1000;
    };

    enum class Refusal {
        None,
        // This address has its share of builds or waiting archives.
        AddressBusy,
        // Every build or waiting place is taken.
        AllBusy,
        // The folder holds its quota of bytes.
        Full,
    };

    static ArchiveFolder &instance();

    ArchiveFolder(const ArchiveFolder &) = delete;
    ArchiveFolder &operator=(const ArchiveFolder &) = delete;

    Budget budget() const;
    // Tests set smaller values; the program keeps the defaults.
    void setBudget(const Budget &budget);

    static QString path();
    // The full path of an archive name.
    static QString pathOf(const QString &name);
    // Only names that begin() can give.
    static bool isArchiveName(const QString &name);

    // A place to build one archive for address, and its fresh name (the
    // folder is created when it has gone, and is its owner's alone); or why
    // there is none. First removes what has expired.
    Refusal begin(const QString &address, QString &name);
    // Whether the archive of begin() still has room (see hasRoom); asked
    // while it grows, so one that would pass the quota is stopped.
    bool withinQuota(const QString &name) const;
    // The archive of begin() is complete and waits for its download.
    void finish(const QString &name);
    // The archive of begin() will not be offered: removed, its place freed.
    void abandon(const QString &name);

    // Takes the archive for its one download: moves it to a name no other
    // download accepts, where no sweep removes it. The path to send from, or
    // empty when it is not there (never made, downloaded or removed already,
    // or taken by a download at the same time).
    QString claim(const QString &name);
    // After the download of a claimed archive, whether it completed or not:
    // the archive is removed.
    void release(const QString &name);

    // Removes waiting archives older than the budget's keepForMs, and
    // archives left by an earlier run (or by a download cut off by a crash)
    // that are as old; forgets archives whose file has gone.
    void removeExpired();

    // Whether an archive of ownBytes may begin (0) or grow on while the
    // folder holds usedBytes in all, its own included, and its file system
    // has freeBytes free (-1: unknown, then the ceiling bounds the folder).
    static bool hasRoom(const Budget &budget, qint64 freeBytes, qint64 usedBytes, qint64 ownBytes);

private:
    ArchiveFolder() = default;

    enum class State { Building, Waiting, Sending };
    struct Archive {
        QString address;
        State state = State::Building;
    };

    // Bytes of the archives (and claimed ones) in the folder now.
    static qint64 usedBytes();
    static qint64 freeBytes();
    Refusal placeFor(const QString &address) const;

    mutable std::mutex mutex;
    Budget limits;
    std::map<QString, Archive> archives;
};
