#include "http/httpserver.h"

#include "core/lstring.h"
#include "core/stalltimeout.h"
#include "core/tcpclient.h"
#include "core/utils.h"
#include "http/httperror.h"
#include "http/httplimits.h"
#include "http/httpplatform.h"
#include "http/request.h"
#include "http/response.h"

#include <QHash>
#include <QRegularExpression>
#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace {

enum class LineStatus { Ok, End, TooLong };

using Clock = std::chrono::steady_clock;

// Before each receive of the head: what is left of its deadline becomes the
// receive time-out, so a client that trickles bytes cannot stretch it.
bool armDeadline(TCPClient *client, const std::optional<Clock::time_point> &deadline) {
    if (!deadline)
        return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return left > 0 && client->setReceiveTimeout(static_cast<int>(left));
}

// Reads one head line without taking a byte beyond its CR LF from the socket:
// it peeks at what has arrived and consumes only up to the line end, so the
// body stays in the socket for the handler (and costs few system calls).
// bytes: the start of the line taken already; pendingCr: it was followed by
// a CR, also taken already.
LineStatus readHeadLine(TCPClient *client, QString &line, QByteArray bytes, bool pendingCr,
                        const std::optional<Clock::time_point> &deadline) {
    char buffer[2048];
    for (;;) {
        if (!armDeadline(client, deadline))
            return LineStatus::End;
        if (pendingCr) {
            // A CR was taken: the byte after it decides.
            pendingCr = false;
            const int next = client->read();
            if (next < 0)
                return LineStatus::End;
            if (next == '\n') {
                line = QString::fromLatin1(bytes);
                return LineStatus::Ok;
            }
            bytes.append('\r');
            bytes.append(static_cast<char>(next));
            if (bytes.size() > HttpLimits::maxLineBytes)
                return LineStatus::TooLong;
            continue;
        }
        const int room = HttpLimits::maxLineBytes - bytes.size() + 2;
        const int want = qMin<int>(static_cast<int>(sizeof buffer), qMax(room, 2));
        const int n = client->recv(buffer, want, HttpPlatform::peekFlag());
        if (n <= 0)
            return LineStatus::End;
        int take = n;
        bool complete = false;
        for (int i = 0; i < n; ++i) {
            if (buffer[i] != '\r')
                continue;
            if (i + 1 == n) {
                // A CR at the end of what arrived may start the line end: keep it in the socket.
                take = i;
                break;
            }
            if (buffer[i + 1] == '\n') {
                take = i;
                complete = true;
                break;
            }
            // A CR and the byte after it both belong to the line; that byte is
            // not looked at again, so in CR CR LF the LF does not end the line.
            ++i;
        }
        if (take > 0 || complete) {
            if (bytes.size() + take > HttpLimits::maxLineBytes)
                return LineStatus::TooLong;
            // The line end is taken with the line, in the same receive.
            const int consume = complete ? take + 2 : take;
            const int start = bytes.size();
            bytes.resize(start + consume);
            if (client->recvo(bytes.data() + start, static_cast<size_t>(consume)) != consume)
                return LineStatus::End;
            if (complete) {
                bytes.chop(2);
                line = QString::fromLatin1(bytes);
                return LineStatus::Ok;
            }
        }
        if (take == 0) {
            // Only a lone CR has arrived: take it and look at the byte after it.
            if (client->read() < 0)
                return LineStatus::End;
            pendingCr = true;
        }
    }
}

// The head's lines: first from the bytes read before the hand-over, then,
// when they end inside the head, from the socket.
class HeadSource {
public:
    HeadSource(TCPClient *client, QByteArray staged, std::optional<Clock::time_point> deadline)
        : client(client), staged(std::move(staged)), deadline(deadline) {}

    LineStatus next(QString &line) {
        const int size = staged.size();
        if (pos >= size)
            return readHeadLine(client, line, QByteArray(), false, deadline);
        const char *data = staged.constData();
        int i = pos;
        bool pendingCr = false;
        while (i < size) {
            if (data[i] != '\r') {
                ++i;
                continue;
            }
            if (i + 1 == size) {
                pendingCr = true;
                break;
            }
            if (data[i + 1] == '\n') {
                if (i - pos > HttpLimits::maxLineBytes)
                    return LineStatus::TooLong;
                line = QString::fromLatin1(data + pos, i - pos);
                pos = i + 2;
                return LineStatus::Ok;
            }
            i += 2; // the CR and the byte after it belong to the line
        }
        const int end = pendingCr ? size - 1 : std::min(i, size);
        QByteArray start(data + pos, end - pos);
        pos = size;
        if (start.size() > HttpLimits::maxLineBytes)
            return LineStatus::TooLong;
        return readHeadLine(client, line, std::move(start), pendingCr, deadline);
    }

private:
    TCPClient *client;
    QByteArray staged;
    int pos = 0;
    std::optional<Clock::time_point> deadline;
};

QString regexFor(const QString &pattern) {
    QString expression = pattern;
    expression.replace(QLatin1String("*"), QLatin1String("[^/]*"));
    if (!expression.endsWith(QLatin1String("[^/]")))
        expression.append(QLatin1Char('$'));
    return expression;
}

// Each worker compiles its own copy of a pattern once: matching one shared
// QRegularExpression from many threads is not something Qt promises.
const QRegularExpression &compiled(const QString &pattern) {
    thread_local QHash<QString, QRegularExpression> cache;
    auto it = cache.find(pattern);
    if (it == cache.end()) {
        if (cache.size() > 256)
            cache.clear();
        it = cache.insert(pattern, QRegularExpression(regexFor(pattern)));
    }
    return it.value();
}

} // namespace

QString formatUrl(const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    LString raw;
    if (utf8.contains('\0')) {
        for (const char c : utf8)
            raw += c;
    } else {
        raw = LString(utf8.constData());
    }
    const LString decoded = Utils::urlDecode(raw);
    return QString::fromUtf8(decoded.getCString(), decoded.getLength());
}

QString readHttpLine(TCPClient *client) {
    QString line;
    if (client == nullptr || readHeadLine(client, line, QByteArray(), false, std::nullopt) != LineStatus::Ok)
        return QString();
    return line;
}

void HttpServer::addPath(const QString &path, HttpHandler handler) {
    routes.append(PathEntry(path, std::move(handler)));
}

void HttpServer::addPath(const QString &path, const QString &method, HttpHandler handler) {
    routes.append(PathEntry(path, method, std::move(handler)));
}

void HttpServer::addResponseHeader(const QString &name, const QString &value) {
    responseHeaders.append(qMakePair(name, value));
}

void HttpServer::setMethods(const QStringList &names) {
    methods = names;
}

void HttpServer::setRequestFilter(RequestFilter filter) {
    requestFilter = std::move(filter);
}

bool HttpServer::pathMatches(const QString &pattern, const QString &path) {
    return compiled(pattern).match(path).hasMatch();
}

void HttpServer::gracefulClose(TCPClient *client) {
    if (client == nullptr || client->getFd() < 0)
        return;
    HttpPlatform::shutdownSend(client->getFd());
    client->setReceiveTimeout(HttpLimits::drainTimeoutMs);
    char buffer[256];
    qint64 drained = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(HttpLimits::maxDrainMs);
    while (drained < HttpLimits::maxDrainBytes && std::chrono::steady_clock::now() < end) {
        const int n = client->recv(buffer, sizeof buffer);
        if (n <= 0)
            break;
        drained += n;
    }
    client->close();
}

namespace {

void parseRequestLine(Request &request, const QString &key, const QString &value) {
    const QString target = value.split(QLatin1Char(' ')).first();
    const int question = target.indexOf(QLatin1Char('?'));
    QString rawQuery;
    if (question >= 1) {
        request.setRequestURL(formatUrl(target.left(question)));
        rawQuery = target.mid(question + 1);
        request.setRequestURLParams(rawQuery);
    } else {
        request.setRequestURL(formatUrl(target));
        request.setRequestURLParams(QString());
    }
    if (!rawQuery.isEmpty()) {
        for (const QString &piece : rawQuery.split(QLatin1Char('&'))) {
            const int eq = piece.indexOf(QLatin1Char('='));
            if (eq < 0)
                continue;
            request.addPathParams(formatUrl(piece.left(eq)), formatUrl(piece.mid(eq + 1)));
        }
    }
    request.setRequestMethod(key);
    request.addHeader(key, value);
}

} // namespace

void HttpServer::newClient(TCPClient *client, const QString &head) {
    newClient(client, head, QByteArray(),
              std::chrono::steady_clock::now() + std::chrono::milliseconds(HttpLimits::headTimeoutMs));
}

void HttpServer::newClient(TCPClient *client, const QString &head, const QByteArray &headBytes,
                           std::chrono::steady_clock::time_point headDeadline) {
    if (client == nullptr)
        return;
    std::unique_ptr<Request> request = std::make_unique<Request>(client);
    std::unique_ptr<Response> response;
    try {
        HeadSource source(client, headBytes, headDeadline);
        int lines = 0;
        for (;;) {
            QString line;
            const LineStatus status = source.next(line);
            if (status == LineStatus::TooLong) {
                client->close();
                return;
            }
            if (status != LineStatus::Ok || line.isEmpty())
                break;
            if (lines > HttpLimits::maxHeaderLines) {
                client->close();
                return;
            }
            if (lines == 0 && !head.isNull())
                line.prepend(head);
            const int blank = line.indexOf(QLatin1Char(' '));
            QString key = blank >= 0 ? line.left(blank) : line;
            const QString value = blank >= 0 ? line.mid(blank + 1) : line;
            if (lines == 0) {
                parseRequestLine(*request, key, value);
            } else {
                const int colon = key.indexOf(QLatin1Char(':'));
                if (colon >= 1)
                    key.truncate(colon);
                request->addHeader(key, value);
            }
            ++lines;
        }
        // "POSTX" only starts like a method the TCP port hands over.
        if (lines > 0 && !methods.isEmpty() && !methods.contains(request->getRequestMethod())) {
            client->close();
            return;
        }
        request->setHeaderReady(true);
        // From here on a body or an answer may take as long as it keeps moving.
        const int stall = StallTimeout::ms();
        client->setReceiveTimeout(stall);
        client->setSendTimeout(stall);
        response = std::make_unique<Response>(client);
        response->setRangeLength(request->getRangeLength());
        for (const auto &header : responseHeaders)
            response->addHeader(header.first, header.second);

        bool matched = false;
        for (const PathEntry &route : routes) {
            if (!pathMatches(route.getPath(), request->getRequestURL()))
                continue;
            matched = true;
            if (!route.getMethod().isEmpty() && route.getMethod() != request->getRequestMethod()) {
                response->write405();
                break;
            }
            try {
                if (requestFilter != nullptr)
                    requestFilter(request.get(), response.get(), route.getHttpHandler());
                else
                    route.getHttpHandler()(request.get(), response.get());
            } catch (const HttpError &refused) {
                response->writeStatus(refused.status(), refused.reason());
            } catch (const std::exception &) {
                response->write500();
            }
            break;
        }
        if (!matched)
            response->write404();
    } catch (...) {
        // Not a standard exception: close at once (no drain) and let it go on.
        if (client->getFd() >= 0)
            client->close();
        throw;
    }
    gracefulClose(client);
}
