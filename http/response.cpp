#include "http/response.h"

#include "core/tcpclient.h"
#include "http/contenttypes.h"
#include "http/httpplatform.h"

#include <QCryptographicHash>
#include <climits>

const QString Response::HTTP_VERSION = QStringLiteral("HTTP/1.1");
const QString Response::HTML_CONTEXT_TYPE = QStringLiteral("text/html; charset-utf-8");
const QString Response::TEXT_CONTEXT_TYPE = QStringLiteral("text/plain; charset=UTF-8");
const QString Response::STREAM_CONTEXT_TYPE = QStringLiteral("application/octet-stream");
const QString Response::STREAM_CONTEXT_JSON = QStringLiteral("application/json");
const QString Response::WS_MAGIC = QStringLiteral("258EAFA5-E914-47DA-95CA-C5AB0DC85B11");

namespace {

// Files are read and sent in larger pieces than the 2048 bytes of the wire
// format's description; the bytes on the wire are the same.
constexpr int kPieceBytes = 64 * 1024;

// A header name or value never carries a line end onto the wire.
QString oneLine(const QString &text) {
    // Text without line ends comes back unchanged; otherwise both characters are dropped, so
    // "a\r\nb" becomes "ab".
    if (!text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n')))
        return text;
    QString clean = text;
    clean.remove(QLatin1Char('\r'));
    clean.remove(QLatin1Char('\n'));
    return clean;
}

} // namespace

Response::Response(TCPClient *client) : tcpClient(client) {
    // The status text is stored under the version string, so a later setStatus() replaces it
    // instead of adding a second one.
    header.insert(HTTP_VERSION, QStringLiteral("200 OK"));
    header.insert(QStringLiteral("Content-Type"), HTML_CONTEXT_TYPE);
    header.insert(QStringLiteral("Connection"), QStringLiteral("close"));
}

Response::~Response() = default;

void Response::setStatus(int code, const QString &reason) {
    status = code;
    header.insert(HTTP_VERSION, QString::number(code) + QLatin1Char(' ') + reason);
}

void Response::setContentType(const QString &type) {
    header.insert(QStringLiteral("Content-Type"), type);
}

void Response::setContentLength(qint64 n) {
    contentLength = n;
    header.insert(QStringLiteral("Content-Length"), QString::number(n));
}

void Response::addHeader(const QString &name, const QString &value) {
    header.insert(name, value);
}

void Response::setContentRange(qint64 first, qint64 last, qint64 total) {
    setStatus(206, QStringLiteral("Partial Content"));
    header.insert(QStringLiteral("Accept-Ranges"), QStringLiteral("bytes"));
    header.insert(QStringLiteral("Content-Range"),
                  QStringLiteral("bytes %1-%2/%3").arg(first).arg(last).arg(total));
    // Both ends are inclusive: first 0 and last 99 announce 100 bytes.
    setContentLength(last - first + 1);
}

QString Response::createHeader() const {
    // The status line is written ahead of the loop because the map is sorted by key, and
    // "Connection" or "Content-Type" would otherwise come before "HTTP/1.1".
    QString head =
        HTTP_VERSION + QLatin1Char(' ') + oneLine(header.value(HTTP_VERSION)) + QLatin1String("\r\n");
    for (auto it = header.cbegin(); it != header.cend(); ++it) {
        if (it.key() == HTTP_VERSION)
            continue;
        head += oneLine(it.key()) + QLatin1String(": ") + oneLine(it.value()) + QLatin1String("\r\n");
    }
    head += QLatin1String("\r\n");
    return head;
}

QString Response::getContentTypeByName(const QString &name) {
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // A name without a dot, or with its last dot in front, has no extension and gives a null text.
    // For "a.tar.gz" only "gz" is looked up.
    if (dot <= 0)
        return QString();
    // find(), not operator[]: a lookup must never insert into the shared table.
    const auto it = ContentTypes::contentTypeMap.constFind(name.mid(dot + 1));
    return it != ContentTypes::contentTypeMap.cend() ? it.value() : QString();
}

bool Response::sendAll(const QByteArray &bytes) {
    if (tcpClient == nullptr)
        return false;
    return tcpClient->sendAll(bytes.constData(), static_cast<size_t>(bytes.size()));
}

void Response::writeBytes(const QByteArray &body, const QString &contentType) {
    // The length counts bytes, not characters, which is why callers encode to UTF-8 first: "é" is
    // one character but announces 2.
    setContentLength(body.size());
    setContentType(contentType);
    sendAll(createHeader().toUtf8() + body);
}

void Response::writeString(const QString &text) {
    writeBytes(text.toUtf8(), STREAM_CONTEXT_JSON);
}

void Response::writeString(const QString &text, const QString &contentType) {
    writeBytes(text.toUtf8(), contentType);
}

void Response::writeStatus(int code, const QString &reason) {
    setStatus(code, reason);
    writeBytes((QString::number(code) + QLatin1Char(' ') + reason).toUtf8(), TEXT_CONTEXT_TYPE);
}

void Response::write404() {
    writeStatus(404, QStringLiteral("Not Found"));
}

void Response::write405() {
    writeStatus(405, QStringLiteral("Method Not Allowed"));
}

void Response::write500() {
    write500(QStringLiteral("500 error"));
}

void Response::write500(const QString &message) {
    setStatus(500, QStringLiteral("error"));
    writeBytes(message.toUtf8(), TEXT_CONTEXT_TYPE);
}

void Response::write302(const QString &body, const QString &location) {
    setStatus(302, QStringLiteral("Found"));
    header.insert(QStringLiteral("Location"), location);
    writeBytes(body.toUtf8(), TEXT_CONTEXT_TYPE);
}

void Response::write416(qint64 size) {
    // RFC 7233 section 4.4: the range lies wholly past the end of the file.
    setStatus(416, QStringLiteral("Range Not Satisfiable"));
    header.insert(QStringLiteral("Content-Range"), QStringLiteral("bytes */%1").arg(size));
    writeBytes(QByteArray(), TEXT_CONTEXT_TYPE);
}

void Response::writeFile(const QString &path) {
    QFile file(path);
    writeFile(file);
}

void Response::writeFile(QFile &file) {
    const QString name = file.fileName();
    // Qt resource paths start with ":" and have no descriptor of their own, so they are read
    // through QFile; other names are opened by path, and the QFile serves only to supply its name.
    const bool resource = name.startsWith(QLatin1Char(':'));
    int fd = -1;
    qint64 size = 0;
    if (resource) {
        if (!file.isOpen() && !file.open(QIODevice::ReadOnly)) {
            write404();
            return;
        }
        size = file.size();
    } else {
        // Only regular files: a FIFO or a device would block or never end.
        fd = HttpPlatform::openRegularFile(name, size);
        if (fd < 0) {
            write404();
            return;
        }
    }
    // Releases the descriptor on each return below, including the 416 answer and a failed send.
    struct FdCloser {
        int fd;
        ~FdCloser() { HttpPlatform::closeFile(fd); }
    } closer{fd};

    const QString type = getContentTypeByName(name);
    setContentType(type.isEmpty() ? STREAM_CONTEXT_TYPE : type);

    qint64 first = 0;
    qint64 length = size;
    bool ranged = rangeLength.size() >= 2;
    // RFC 7233 section 2.1: a last byte before the first makes the range invalid; it is ignored.
    if (ranged && rangeLength.at(1) != -1 && rangeLength.at(1) < rangeLength.at(0))
        ranged = false;
    if (ranged) {
        first = rangeLength.at(0);
        // In an empty file size is 0, so even a range starting at byte 0 ends here with 416.
        if (first < 0 || first >= size) {
            write416(size);
            return;
        }
        const qint64 second = rangeLength.at(1);
        // An open end (-1) or one past the file is cut to the last byte: for 1000 bytes, 900-5000
        // becomes 900-999 and length is 100.
        const qint64 last = (second != -1 && second < size) ? second : size - 1;
        setContentRange(first, last, size);
        length = last - first + 1;
    } else {
        setStatus(200, QStringLiteral("OK"));
        setContentLength(size);
    }
    // This also stops an answer without a connection, because sendAll() returns false for a null
    // client; the code below uses tcpClient unchecked.
    if (!sendAll(createHeader().toUtf8()))
        return;
    if (resource) {
        if (first > 0 && !file.seek(first))
            return;
        transferData(file, tcpClient, length);
    } else {
        // Never more than the announced length, even when the file grew meanwhile.
        HttpPlatform::sendFile(tcpClient->getFd(), fd, first, length);
    }
}

QString Response::webSocketAccept(const QString &key) {
    // The raw 20-byte digest is encoded, not its hex text, which gives the 28 characters that the
    // client compares with its own result.
    const QByteArray digest = QCryptographicHash::hash((key + WS_MAGIC).toUtf8(), QCryptographicHash::Sha1);
    return QString::fromLatin1(digest.toBase64());
}

void Response::writeWebSocket(const QString &key) {
    // Without a key nothing is sent, and the caller is not told.
    if (key.isEmpty())
        return;
    const QString answer = QStringLiteral("HTTP/1.1 101 Switching Protocols\r\n"
                                          "Upgrade: websocket\r\n"
                                          "Connection: Upgrade\r\n"
                                          "Sec-WebSocket-Accept: ") +
                           webSocketAccept(key) + QLatin1String("\r\n\r\n");
    sendAll(answer.toUtf8());
}

qint64 transferData(QFile &file, TCPClient *client) {
    // With no practical limit, the copy runs until the file ends, a read fails or a send fails.
    return transferData(file, client, LLONG_MAX);
}

qint64 transferData(QFile &file, TCPClient *client, qint64 length) {
    QByteArray buffer(kPieceBytes, Qt::Uninitialized);
    qint64 sent = 0;
    while (sent < length) {
        // The last piece is shortened so that no more than length bytes are sent: 100000 bytes go
        // out as 65536 and then 34464.
        const qint64 want = qMin<qint64>(kPieceBytes, length - sent);
        const qint64 n = file.read(buffer.data(), want);
        // A read error looks like the end of the file here: both return the count sent so far, and
        // only a failed send gives -1.
        if (n <= 0)
            break;
        if (!client->sendAll(buffer.constData(), static_cast<size_t>(n)))
            return -1;
        sent += n;
    }
    return sent;
}
