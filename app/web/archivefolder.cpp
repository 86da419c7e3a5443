/*
 * Names, hands out and expires the zip archives kept in ".cache" below the configured receive
 * folder. A maker asks for a fresh name and writes the file at its pathOf; a download then claims
 * it. Claiming renames the file with a prefix that isArchiveName rejects, so a second claim of the
 * same name finds nothing.
 */
#include "app/web/archivefolder.h"

#include "core/config.h"
#include "core/utils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

const QString claimedPrefix = QStringLiteral("sending-");

} // namespace

QString ArchiveFolder::path() {
    return Config::instance()->snapshot().filePath + QStringLiteral("/.cache");
}

QString ArchiveFolder::pathOf(const QString &name) {
    return path() + QLatin1Char('/') + name;
}

QString ArchiveFolder::newArchiveName() {
    QDir().mkpath(path());
    return Utils::getUUID() + QStringLiteral(".zip");
}

bool ArchiveFolder::isArchiveName(const QString &name) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{32}\\.zip$"));
    return pattern.match(name).hasMatch();
}

QString ArchiveFolder::claim(const QString &name) {
    // The pattern admits no separator, so the paths built below stay inside the folder.
    if (!isArchiveName(name))
        return QString();
    const QString claimed = pathOf(claimedPrefix + name);
    // rename() is atomic: of two downloads at once only one takes it.
    if (!QFileInfo(pathOf(name)).isFile() || !QFile::rename(pathOf(name), claimed))
        return QString();
    return claimed;
}

void ArchiveFolder::removeStale() {
    const QDateTime oldest = QDateTime::currentDateTime().addMSecs(-staleAfterMs);
    const QFileInfoList entries = QDir(path()).entryInfoList(QDir::Files | QDir::Hidden, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        QString name = entry.fileName();
        // A claimed "sending-<32 hex digits>.zip" is tested by its bare name, so it expires too.
        // Files with other names are left alone.
        if (name.startsWith(claimedPrefix))
            name = name.mid(claimedPrefix.size());
        if (isArchiveName(name) && entry.lastModified() < oldest)
            QFile::remove(entry.absoluteFilePath());
    }
}
