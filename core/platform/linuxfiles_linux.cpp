/*
 * Reads short attribute files, replaces whole files and deletes them, with each failure told
 * through the return value.
 */
#include "core/platform/linuxfiles_linux.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// Attributes are one short line; anything longer is not one.
constexpr qint64 maxAttributeBytes = 256;

} // namespace

namespace LinuxFiles {

std::optional<QByteArray> readAttribute(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.read(maxAttributeBytes).trimmed();
}

bool writeAtomically(const QString &path, const QByteArray &content, QFileDevice::Permissions permissions) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The mode is set before commit, so the file never appears at path with other permissions.
    if (file.write(content) != content.size() || !file.setPermissions(permissions)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool removeIfPresent(const QString &path) {
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one, so isSymLink() makes sure that link
    // is removed too.
    return (!info.exists() && !info.isSymLink()) || QFile::remove(path);
}

} // namespace LinuxFiles
