#include "http/uploadinputstream.h"

#include "core/pathguard.h"
#include "core/tcpclient.h"
#include "http/httplimits.h"

#include <QUuid>
#include <stdexcept>

namespace {

[[noreturn]] void uploadFailed() {
    throw std::runtime_error("File upload failed");
}

} // namespace

QByteArray UploadInputStream::readHttpLineByte(TCPClient *client) {
    QByteArray line;
    for (;;) {
        const int c = client->read();
        if (c < 0)
            return QByteArray();
        line.append(static_cast<char>(c));
        if (c == '\n' && line.size() >= 2 && line.at(line.size() - 2) == '\r')
            return line;
        if (line.size() >= HttpLimits::maxPartLineBytes) {
            if (c == '\r') {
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

UploadInputStream::UploadInputStream(TCPClient *client, qint64 contentLength) : tcpClient(client) {
    if (tcpClient == nullptr)
        uploadFailed();
    qint64 headerBytes = 0;
    qint64 trailerBytes = 0;
    QString candidate;
    bool found = false;
    for (int lines = 0;; ++lines) {
        if (lines > HttpLimits::maxPartHeaderLines)
            uploadFailed();
        const QByteArray raw = readHttpLineByte(tcpClient);
        if (raw.isNull())
            uploadFailed();
        headerBytes += raw.size();
        if (lines == 0)
            trailerBytes = raw.size() + 4;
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
    tcpClient->skip(2);
    fileSize = qMax<qint64>(0, contentLength - trailerBytes - headerBytes - 2);
}

qint64 UploadInputStream::setSeek(qint64) {
    return 0;
}

qint64 UploadInputStream::getSeek() const {
    return 0;
}

int UploadInputStream::read(void *buffer, int len) {
    if (readSize >= fileSize)
        return 0;
    if (len <= 0)
        return 0;
    const int piece = static_cast<int>(qMin<qint64>(len, fileSize - readSize));
    const int n = tcpClient->recv(buffer, piece);
    if (n > 0)
        readSize += n;
    return n;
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
        if (n <= 0)
            return written;
        if (file.write(buffer.constData(), n) != n)
            return -1;
        written += n;
    }
}
