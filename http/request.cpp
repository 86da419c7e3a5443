#include "http/request.h"

#include "core/mutils.h"
#include "core/tcpclient.h"
#include "http/httperror.h"
#include "http/httplimits.h"

#include <QFileInfo>

#include <QStringList>
#include <stdexcept>

Request::Request(TCPClient *client) : tcpClient(client) {
    if (tcpClient != nullptr)
        clientIP = tcpClient->getRemoteIP();
}

Request::~Request() {
    // Only a dispatch left by an exception still has the connection open here.
    if (tcpClient != nullptr && tcpClient->getFd() >= 0)
        tcpClient->close();
}

void Request::addHeader(const QString &name, const QString &value) {
    headers.insert(name, value);
    if (QString::compare(name, QLatin1String("Content-Length"), Qt::CaseInsensitive) == 0) {
        bool ok = false;
        const qint64 length = value.toLongLong(&ok, 10);
        // RFC 7230 3.3.2: a second Content-Length with another value leaves the length unknown.
        const bool conflicting = lengthState == LengthState::Invalid ||
                                 (lengthState == LengthState::Valid && (!ok || length != contentLength));
        lengthState = ok && length >= 0 && !conflicting ? LengthState::Valid : LengthState::Invalid;
        contentLength = ok ? length : 0;
    }
}

bool Request::hasTransferEncoding() const {
    return headers.contains(QStringLiteral("Transfer-Encoding"));
}

void Request::checkUploadFraming() const {
    // RFC 7230 3.3.3: a Transfer-Encoding overrides any Content-Length. The
    // part is measured from the end of the body, which a chunked body gives
    // only once it is all read (and a relay announces the size before that).
    if (hasTransferEncoding())
        throw HttpError::notImplemented();
    if (lengthState == LengthState::Absent)
        throw HttpError::lengthRequired();
    if (lengthState == LengthState::Invalid)
        throw HttpError::badRequest();
}

QString Request::getRequestBody() {
    if (!headerReady)
        return QString();
    if (requestMethod == QLatin1String("GET"))
        return requestURLParams;
    if (hasTransferEncoding())
        return QString();
    if (contentLength < 1 || contentLength > HttpLimits::maxBodyBytes || tcpClient == nullptr)
        return QString();
    QByteArray body;
    body.resize(static_cast<int>(contentLength));
    qint64 received = 0;
    while (received < contentLength) {
        const int piece = static_cast<int>(qMin<qint64>(1024, contentLength - received));
        const int n = tcpClient->recv(body.data() + received, piece);
        if (n <= 0)
            return QString();
        received += n;
    }
    // Decoded once, as a whole, so that characters split between receives survive.
    return QString::fromUtf8(body);
}

QList<qint64> Request::getRangeLength() const {
    const QString range = headers.value(QStringLiteral("Range"));
    if (range.isEmpty())
        return {};
    const QStringList parts = range.mid(6).split(QLatin1Char('-'));
    bool ok = false;
    qint64 first = parts.value(0).toLongLong(&ok, 10);
    if (!ok)
        first = 0;
    qint64 second = -1;
    if (parts.size() >= 2 && !parts.at(1).isEmpty()) {
        second = parts.at(1).toLongLong(&ok, 10);
        if (!ok)
            second = 0;
    }
    return {first, second};
}

UploadInputStream Request::getSingleUploadInputStream() {
    checkUploadFraming();
    return UploadInputStream(tcpClient, contentLength);
}

UploadResult Request::readUploadBody2Stream(const QString &dir) {
    checkUploadFraming();
    UploadInputStream stream(tcpClient, contentLength, UploadInputStream::FileEnd::Found);
    const QString target = UploadInputStream::resolveTarget(dir, stream.getFileName());
    if (target.isEmpty())
        throw std::runtime_error("File upload failed");
    // A name taken already gets the next free one ("x(1).txt"), so no earlier
    // file is replaced; a name the file system refuses (too long) a fresh one.
    QFile file;
    // Unbuffered: each piece goes to the file as it is, without another copy.
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered;
    if (!mUtils::openFreeFile(QFileInfo(target), file, mode)) {
        const QString fallback =
            UploadInputStream::resolveTarget(dir, UploadInputStream::safeFileName(QString()));
        if (fallback.isEmpty() || !mUtils::openFreeFile(QFileInfo(fallback), file, mode))
            throw std::runtime_error("File upload failed");
    }
    const qint64 written = transfer(&stream, file);
    // A browser gone before the end of its file, or a body that does not end
    // with its closing delimiter, leaves no partial file behind.
    if (written != stream.getFileSize() || stream.endIsBroken()) {
        file.remove();
        if (stream.endIsBroken())
            throw HttpError::badRequest();
        throw std::runtime_error("File upload failed");
    }
    const QString path = file.fileName();
    UploadResult result;
    result.setFilePath(path);
    result.setFileName(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
    result.setFileSize(written);
    return result;
}
