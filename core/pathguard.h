#pragma once

#include <QString>

#include <optional>

// Keeps a path that came from outside (a peer's item name, a browser's URL)
// inside its folder. Decodes nothing: callers decode first, then ask here.
class PathGuard {
public:
    PathGuard() = delete;

    // Longest relative path accepted, in UTF-16 units.
    static constexpr int maxRelativeLength = 4096;

    // The cleaned absolute path of relative below root, or nullopt when relative
    // is empty, too long, holds a NUL, is absolute (also "\\x" and "C:..."), has a
    // ".." component (split at "/" and "\\"), or does not end up strictly inside
    // root (compared by whole components; root itself is refused).
    static std::optional<QString> resolveInside(const QString &root, const QString &relative);
    // Whether path, cleaned and absolute, lies strictly inside root.
    static bool isInside(const QString &root, const QString &path);
};
