/*
 * Walks a file or folder tree and feeds its regular files to a ZipWriter. composeZip settles the
 * starting path and resolves the skipped folder once; composeFolder then recurses. The first
 * addFile that fails ends the walk at every level.
 */
#include "app/web/composezip.h"

#include "app/web/zipwriter.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Canonical paths also match through links. A skip folder that does not exist resolves to an empty
// path, which must not match anything.
bool isSkipped(const QFileInfo &folder, const QString &skipCanonical) {
    return !skipCanonical.isEmpty() && folder.canonicalFilePath() == skipCanonical;
}

bool composeFolder(ZipWriter &zip, int prefixLength, const QString &path, const QString &skipCanonical) {
    const QFileInfoList entries =
        QDir(path).entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        const QString entryPath = entry.absoluteFilePath();
        if (entry.isDir()) {
            if (entry.isSymLink() || isSkipped(entry, skipCanonical))
                continue;
            if (!composeFolder(zip, prefixLength, entryPath, skipCanonical))
                return false;
        } else if (entry.isFile()) {
            if (!zip.addFile(entryPath.mid(prefixLength), entryPath))
                return false;
        }
    }
    return true;
}

} // namespace

bool composeZip(ZipWriter &zip, int prefixLength, const QString &path, const QString &skipFolder) {
    const QFileInfo info(path);
    const QString skipCanonical =
        skipFolder.isEmpty() ? QString() : QFileInfo(skipFolder).canonicalFilePath();
    // With prefixLength 6, "/home/a/b.txt" is stored as "a/b.txt".
    if (info.isFile())
        return zip.addFile(path.mid(prefixLength), info.absoluteFilePath());
    if (info.isDir() && !isSkipped(info, skipCanonical))
        return composeFolder(zip, prefixLength, info.absoluteFilePath(), skipCanonical);
    // A missing path adds nothing and still counts as success.
    return true;
}
