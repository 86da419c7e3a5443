#pragma once

#include "http/pathentry.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <chrono>

class TCPClient;

// Percent-decodes a path, query name or value ("+" becomes a blank) as UTF-8.
QString formatUrl(const QString &text);
// One head line (CR LF removed), each byte as the Latin-1 character of its
// code; null at end of stream, on a failed receive or beyond
// HttpLimits::maxLineBytes.
QString readHttpLine(TCPClient *client);

// HTTP/1.1 server without a socket of its own: serves one request on each
// connection handed to newClient, on the calling thread.
class HttpServer {
public:
    HttpServer() = default;

    void addPath(const QString &path, HttpHandler handler);
    void addPath(const QString &path, const QString &method, HttpHandler handler);
    void setRequestFilter(RequestFilter filter);
    // A header that every answer of this server carries (404 and 405 too);
    // added before the first connection is served.
    void addResponseHeader(const QString &name, const QString &value);
    // The only methods served (exact, upper-cased names); a request line with
    // any other is closed without an answer, as the TCP port closes a method
    // it does not hand over. Empty (the default): every method.
    void setMethods(const QStringList &names);

    // "*" matches a run without "/"; the pattern is anchored at the end only.
    static bool pathMatches(const QString &pattern, const QString &path);
    static void gracefulClose(TCPClient *client);

    const QList<PathEntry> &getRoutes() const { return routes; }

    // head: the (upper-cased) bytes the caller already read from the connection.
    // The connection stays owned by the caller; this only closes its socket.
    void newClient(TCPClient *client, const QString &head);
    // The same, where the caller also read headBytes, the bytes after head
    // (the whole head, or its start): they are read before the socket, which
    // gives the rest of the head only until headDeadline.
    void newClient(TCPClient *client, const QString &head, const QByteArray &headBytes,
                   std::chrono::steady_clock::time_point headDeadline);

private:
    RequestFilter requestFilter = nullptr;
    QList<PathEntry> routes;
    QList<QPair<QString, QString>> responseHeaders;
    QStringList methods;
};
