#pragma once

#include <QString>

#include <functional>

class Request;
class Response;

// A route handler answers through the Response; it owns neither object. A
// callable, so that a route can carry the service it was built with; a plain
// function `void f(Request *, Response *)` is one too.
using HttpHandler = std::function<void(Request *, Response *)>;
// The request filter either answers itself or calls the handler it is given.
using RequestFilter = std::function<void(Request *, Response *, HttpHandler)>;

// One route of the table; never changed after it is added.
class PathEntry {
public:
    PathEntry(const QString &path, HttpHandler handler);
    PathEntry(const QString &path, const QString &method, HttpHandler handler);

    const QString &getPath() const { return path; }
    const QString &getMethod() const { return method; }
    const HttpHandler &getHttpHandler() const { return httpHandler; }

private:
    QString path;
    QString method; // upper-cased; empty accepts any method
    HttpHandler httpHandler;
};
