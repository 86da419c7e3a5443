#pragma once

#include <QString>

class Request;
class Response;

// A route handler answers through the Response; it owns neither object.
using HttpHandler = void (*)(Request *, Response *);
// The request filter either answers itself or calls the handler it is given.
using RequestFilter = void (*)(Request *, Response *, HttpHandler);

// One route of the table; never changed after it is added.
class PathEntry {
public:
    PathEntry(const QString &path, HttpHandler handler);
    PathEntry(const QString &path, const QString &method, HttpHandler handler);

    const QString &getPath() const { return path; }
    const QString &getMethod() const { return method; }
    HttpHandler getHttpHandler() const { return httpHandler; }

private:
    QString path;
    QString method; // upper-cased; empty accepts any method
    HttpHandler httpHandler;
};
