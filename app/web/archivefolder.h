#pragma once

#include <QString>

// The folder ".cache" below the receive folder, where archives for browsers
// wait for their one download. An archive is named by a fresh UUID (32
// lower-case hex digits) and ".zip"; nothing else there is ever served.
class ArchiveFolder {
public:
    ArchiveFolder() = delete;

    // Archives older than this that nobody downloaded are removed.
    static constexpr qint64 staleAfterMs = 24LL * 60 * 60 * 1000;

    static QString path();
    // The full path of an archive name.
    static QString pathOf(const QString &name);
    // A fresh archive name; the folder is created when it has gone.
    static QString newArchiveName();
    // Only names newArchiveName can give.
    static bool isArchiveName(const QString &name);
    // Takes the archive for its one download: moves it to a name no other
    // download accepts. The path to send from, or empty when it is not there
    // (never made, downloaded already, or taken by a download at the same time).
    static QString claim(const QString &name);
    // Removes archives (and claimed ones) left longer than staleAfterMs.
    static void removeStale();
};
