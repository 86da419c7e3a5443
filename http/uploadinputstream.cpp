#include "http/uploadinputstream.h"

#include "core/pathguard.h"
#include "core/tcpclient.h"
#include "http/httperror.h"
#include "http/httplimits.h"

#include <QUuid>
#include <cstring>
#include <stdexcept>

namespace {

[[noreturn]] void uploadFailed() {
    throw std::runtime_error("File upload failed");
}

} // namespace

QByteArray UploadInputStream::readHttpLineByte(TCPClient *client, qint64 most) {
    QByteArray line;
    for (;;) {
        if (line.size() >= most)
            return line;
        const int c = client->read();
        if (c < 0)
            return QByteArray();
        line.append(static_cast<char>(c));
        if (c == '\n' && line.size() >= 2 && line.at(line.size() - 2) == '\r')
            return line;
        if (line.size() >= HttpLimits::maxPartLineBytes) {
            if (c == '\r' && line.size() < most) {
                // Keep the CR LF pair of a line end that straddles the cut together.
                const int next = client->read();
                if (next < 0)
                    return QByteArray();
                line.append(static_cast<char>(next));
            }
            return line;
        }
    }
}

QString UploadInputStream::fileNameOf(const QString &line, const QString &upper) {
    if (!upper.startsWith(QLatin1String("CONTENT-DISPOSITION")))
        return QString();
    // Searched in the line itself: upper-casing may change the length ("ß" -> "SS").
    const int at = line.indexOf(QLatin1String("FILENAME=\""), 0, Qt::CaseInsensitive);
    if (at < 0)
        return QString();
    // 10 is the length of FILENAME=" including the quote, so start is the first character of the
    // name.
    const int start = at + 10;
    const int end = line.indexOf(QLatin1Char('"'), start);
    QString name = end >= 0 ? line.mid(start, end - start) : line.mid(start);
    // Without a closing quote the name runs to the line end; CR and LF never
    // belong to a file name.
    name.remove(QLatin1Char('\r'));
    name.remove(QLatin1Char('\n'));
    return name;
}

QString UploadInputStream::safeFileName(const QString &candidate) {
    QString name = candidate;
    const int slash = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (slash >= 0)
        name = name.mid(slash + 1);
    // Control characters (C0 and DEL) would reach the terminal that lists the folder.
    for (QChar &c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char('_');
    }
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QUuid::createUuid().toString(QUuid::WithBraces);
    return name;
}

QString UploadInputStream::resolveTarget(const QString &dir, const QString &fileName) {
    std::optional<QString> target = PathGuard::resolveInside(dir, fileName);
    if (!target)
        target = PathGuard::resolveInside(dir, QUuid::createUuid().toString(QUuid::WithBraces));
    return target ? *target : QString();
}

UploadInputStream::UploadInputStream(TCPClient *client, qint64 contentLength, FileEnd end)
    : tcpClient(client), end(end) {
    if (tcpClient == nullptr)
        uploadFailed();
    qint64 headerBytes = 0;
    QString candidate;
    bool found = false;
    for (int lines = 0;; ++lines) {
        if (lines > HttpLimits::maxPartHeaderLines)
            uploadFailed();
        // What follows the body is not ours to read (and may never come).
        const qint64 left = contentLength - headerBytes;
        if (left <= 0)
            throw HttpError::badRequest();
        const QByteArray raw = readHttpLineByte(tcpClient, left);
        if (raw.isNull())
            uploadFailed();
        headerBytes += raw.size();
        if (lines == 0) {
            // RFC 2046 5.1.1: blanks may pad the delimiter line; the closing one need not repeat them.
            delimiter = raw.endsWith("\r\n") ? raw.chopped(2) : raw;
            while (delimiter.endsWith(' ') || delimiter.endsWith('\t'))
                delimiter.chop(1);
        }
        const QString line = QString::fromUtf8(raw);
        const QString upper = line.toUpper();
        const QString name = fileNameOf(line, upper);
        if (!name.isNull()) {
            candidate = name;
            found = true;
        }
        if (upper.startsWith(QLatin1String("CONTENT-TYPE")))
            break;
    }
    fileName = safeFileName(found ? candidate : QString());
    // The blank line that ends the part head.
    if (contentLength - headerBytes < 2)
        throw HttpError::badRequest();
    if (tcpClient->skip(2) != 2)
        uploadFailed();
    const qint64 rest = contentLength - headerBytes - 2;
    const qint64 closing = delimiter.size() + 4; // CR LF, the delimiter, "--"
    if (rest < closing)
        throw HttpError::badRequest();
    if (rest > closing + 2) {
        // As browsers send it, with CR LF after the closing delimiter; read()
        // finds out before the last byte whether the file is two bytes longer.
        fileSize = rest - closing - 2;
        return;
    }
    // Nothing but the closing delimiter and at most two file bytes: judged now,
    // so that the size is known before the first read.
    QByteArray tail(static_cast<int>(rest), Qt::Uninitialized);
    if (tcpClient->recvo(tail.data(), static_cast<size_t>(rest)) != rest)
        uploadFailed();
    const int bytes = fileBytesBefore(tail);
    if (bytes < 0)
        throw HttpError::badRequest();
    held = tail.left(bytes);
    fileSize = bytes;
}

int UploadInputStream::fileBytesBefore(const QByteArray &tail) const {
    const QByteArray closing = "\r\n" + delimiter + "--";
    if (tail.endsWith(closing + "\r\n"))
        return tail.size() - closing.size() - 2;
    if (tail.endsWith(closing))
        return tail.size() - closing.size();
    return -1;
}

qint64 UploadInputStream::setSeek(qint64) {
    return 0;
}

qint64 UploadInputStream::getSeek() const {
    return 0;
}

int UploadInputStream::read(void *buffer, int len) {
    if (failed)
        return -1;
    if (len <= 0)
        return 0;
    if (!held.isEmpty()) {
        const int n = qMin(len, held.size());
        std::memcpy(buffer, held.constData(), static_cast<size_t>(n));
        held.remove(0, n);
        readSize += n;
        return n;
    }
    if (readSize >= fileSize)
        return 0;
    const qint64 due = fileSize - readSize;
    if (due <= len)
        return readLast(static_cast<char *>(buffer), static_cast<int>(due));
    const int n = tcpClient->recv(buffer, len);
    if (n > 0)
        readSize += n;
    return n;
}

int UploadInputStream::readLast(char *buffer, int due) {
    const int tailBytes = delimiter.size() + 6; // the closing delimiter with its CR LF
    QByteArray tail(tailBytes, Qt::Uninitialized);
    // Until the end is judged good, the stream stays failed: a cut or broken
    // end never reads as a complete file.
    failed = true;
    if (tcpClient->recvo(buffer, static_cast<size_t>(due)) != due ||
        tcpClient->recvo(tail.data(), static_cast<size_t>(tailBytes)) != tailBytes)
        return -1;
    const int extra = fileBytesBefore(tail);
    brokenEnd = extra < 0;
    if (extra < 0 || (extra > 0 && end == FileEnd::Announced))
        return -1;
    failed = false;
    held = tail.left(extra);
    fileSize += extra;
    readSize += due;
    return due;
}

int UploadInputStream::write(const char *, int) {
    return 0;
}

qint64 UploadInputStream::getFileSize() const {
    return fileSize;
}

void UploadInputStream::close() {}

qint64 transfer(IOInter *source, QFile &file) {
    // Larger pieces than the 2048 bytes of the wire format's description move
    // the same bytes with far fewer system calls; still one piece in memory.
    static constexpr int pieceBytes = 1024 * 1024;
    QByteArray buffer(pieceBytes, Qt::Uninitialized);
    qint64 written = 0;
    for (;;) {
        const int n = source->read(buffer.data(), pieceBytes);
        // The end of the source and a failed receive both return the count so far, so the caller
        // has to compare it with getFileSize() to notice a cut upload.
        if (n <= 0)
            return written;
        if (file.write(buffer.constData(), n) != n)
            return -1;
        written += n;
    }
}
