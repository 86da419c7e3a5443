#include "http/pathentry.h"

PathEntry::PathEntry(const QString &path, HttpHandler handler) : path(path), httpHandler(handler) {}

PathEntry::PathEntry(const QString &path, const QString &method, HttpHandler handler)
    : path(path), method(method.toUpper()), httpHandler(handler) {}
