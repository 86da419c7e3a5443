/*
 * Applies the owner-only modes of the Platform helpers to a folder with its files, and to a
 * database with its journals.
 */
#include "core/privatefolder.h"

#include "core/platform/platform.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

// The files SQLite may keep beside a database: the rollback journal, and the
// write-ahead log with its shared-memory index.
QStringList journalsOf(const QString &file) {
    return {file + QStringLiteral("-journal"), file + QStringLiteral("-wal"), file + QStringLiteral("-shm")};
}

} // namespace

bool PrivateFolder::secure(const QString &folder) {
    if (!Platform::makeFolderPrivate(folder))
        return false;
    bool ok = true;
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        // The call stands left of the &&, so after one failure the remaining files are still
        // treated.
        if (entry.isFile())
            ok = Platform::makeFilePrivate(entry.absoluteFilePath()) && ok;
    }
    return ok;
}

bool PrivateFolder::prepareDatabase(const QString &file) {
    bool ok = Platform::makeFilePrivate(file, true);
    // Journals are passed without create: a missing one stays missing and counts as success.
    for (const QString &journal : journalsOf(file))
        ok = Platform::makeFilePrivate(journal) && ok;
    return ok;
}
