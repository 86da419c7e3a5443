/*
 * Builds a route from its path and handler; a route made without a method keeps it empty.
 */
#include "http/pathentry.h"

#include <utility>

PathEntry::PathEntry(const QString &path, HttpHandler handler)
    : path(path), httpHandler(std::move(handler)) {}

PathEntry::PathEntry(const QString &path, const QString &method, HttpHandler handler)
    : path(path), method(method.toUpper()), httpHandler(std::move(handler)) {}
