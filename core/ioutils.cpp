/*
 * Implements the positioned reads and writes on a QFile and counts the position itself in seek.
 * The constructor does not report a failed open, so callers ask isOpen(). On a file that is not
 * open, setSeek(), read() and write() return -1.
 */
#include "core/ioutils.h"

IOUtils::IOUtils(const QString &path, QIODevice::OpenMode mode)
    : file(std::make_unique<QFile>(path)), filePath(path) {
    file->open(mode);
}

IOUtils::~IOUtils() {
    close();
}

qint64 IOUtils::setSeek(qint64 position) {
    if (!file->isOpen() || !file->seek(position))
        return -1;
    seek = position;
    return position;
}

int IOUtils::read(void *buffer, int len) {
    // -3 marks an empty request, apart from -1 for a failure and 0 at the end of the file.
    if (len <= 0)
        return -3;
    if (buffer == nullptr || !file->isOpen())
        return -1;
    const qint64 n = file->read(static_cast<char *>(buffer), len);
    // If 40 of 100 bytes are left, seek grows by 40; a failure's -1 must not move it back.
    if (n > 0)
        seek += n;
    return static_cast<int>(n);
}

int IOUtils::write(const char *data, int len) {
    return write(data, 0, len);
}

int IOUtils::write(const char *data, int offset, int len) {
    if (len <= 0)
        return -3;
    if (data == nullptr || !file->isOpen())
        return -1;
    const qint64 n = file->write(data + offset, len);
    if (n > 0)
        seek += n;
    return static_cast<int>(n);
}

qint64 IOUtils::getFileSize() const {
    return file->size();
}

void IOUtils::close() {
    file->close();
}

bool IOUtils::isOpen() const {
    return file->isOpen();
}

bool IOUtils::deleteFile() {
    file->close();
    return QFile::remove(filePath);
}
