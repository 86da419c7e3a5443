#include "core/lfile.h"

#include "core/tcpclient.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

// ancestors holds the canonical paths of the folders from the walk's root down
// to folder, so that a link back to one of them is not followed again.
// Every path of the walk lies below root: cut the prefix rather than ask
// QDir for each of many files.
QString relativeTo(const QString &root, const QString &path) {
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return path.startsWith(prefix) ? path.mid(prefix.size()) : QDir(root).relativeFilePath(path);
}

long long walkFolder(std::vector<LFile> &list, long long total, const QString &folder, const QString &root,
                     bool relativeNames, QStringList &ancestors) {
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists()) {
        return 0;
    }
    ancestors.append(QFileInfo(folder).canonicalFilePath());
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &entry : entries) {
        if (entry.isDir()) {
            // A link to a parent would otherwise recurse until the stack runs out.
            if (ancestors.contains(entry.canonicalFilePath())) {
                continue;
            }
            total += walkFolder(list, 0, entry.absoluteFilePath(), root, relativeNames, ancestors);
            continue;
        }
        LFile item;
        const QString path = entry.absoluteFilePath();
        item.setFileName(relativeNames ? relativeTo(root, path) : entry.fileName());
        item.setPath(path);
        item.setFileSize(entry.size());
        list.push_back(item);
        total += entry.size();
    }
    ancestors.removeLast();
    return total;
}

// The byte stream's string form (int32 big-endian count, then the bytes),
// written straight on its connection: the core library does not link the
// transfer code, and a cancel must not throw.
void writeCancelRequest(TCPClient &client, const QByteArray &id) {
    const quint32 count = static_cast<quint32>(id.size());
    const char header[4] = {static_cast<char>(count >> 24), static_cast<char>(count >> 16),
                            static_cast<char>(count >> 8), static_cast<char>(count)};
    if (client.sendAll(header, 4)) {
        client.sendAll(id.constData(), static_cast<size_t>(id.size()));
    }
}

// An empty path stays empty: QDir would take it as the working folder.
QString cleanAbsolute(const QString &path) {
    return path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

LFile::LFile(const LFile &other)
    : fileId(other.fileId), byteArray(other.byteArray), ioInter(other.ioInter), path(other.path),
      fileName(other.fileName), fileSize(other.fileSize), subFileCount(other.subFileCount),
      directory(other.directory), index(other.index), uuid(other.uuid), mioUtil(other.mioUtil),
      customDataStream(other.customDataStream), cancelConnection(other.cancelConnection),
      nextStep(other.nextStep.load()), fileList(other.fileList), mediaId(other.mediaId), type(other.type),
      fileType(other.fileType), progress(other.progress) {}

LFile &LFile::operator=(const LFile &other) {
    if (this == &other) {
        return *this;
    }
    fileId = other.fileId;
    byteArray = other.byteArray;
    ioInter = other.ioInter;
    path = other.path;
    fileName = other.fileName;
    fileSize = other.fileSize;
    subFileCount = other.subFileCount;
    directory = other.directory;
    index = other.index;
    uuid = other.uuid;
    mioUtil = other.mioUtil;
    customDataStream = other.customDataStream;
    cancelConnection = other.cancelConnection;
    nextStep.store(other.nextStep.load());
    fileList = other.fileList;
    mediaId = other.mediaId;
    type = other.type;
    fileType = other.fileType;
    progress = other.progress;
    return *this;
}

void LFile::setByteArray(const QByteArray &value) {
    byteArray = value;
    type = BYTE_ARRAY;
}

void LFile::setIsDirectory(bool value) {
    directory = value;
    if (value) {
        fileType = fileTypeFolder;
    }
}

void LFile::cancelFileTransfer() {
    nextStep.store(false);
    if (cancelConnection == nullptr) {
        return;
    }
    // A request that cannot be written is dropped: the item is cancelled here anyway.
    writeCancelRequest(*cancelConnection, fileId.toUtf8());
}

long long LFile::findFileNew(std::vector<LFile> &list, long long total, const QString &folder,
                             const QString &root) {
    QStringList ancestors;
    return walkFolder(list, total, cleanAbsolute(folder), cleanAbsolute(root), true, ancestors);
}

long long LFile::findFile(std::vector<LFile> &list, long long total, const QString &folder) {
    QStringList ancestors;
    const QString cleaned = cleanAbsolute(folder);
    return walkFolder(list, total, cleaned, cleaned, false, ancestors);
}
