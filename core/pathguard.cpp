#include "core/pathguard.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString cleanAbsolute(const QString &path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool looksAbsolute(const QString &relative) {
    if (relative.startsWith(QLatin1Char('/')) || relative.startsWith(QLatin1Char('\\')))
        return true;
    // A drive letter from a Windows peer ("C:x", "C:\\x").
    return relative.size() >= 2 && relative.at(1) == QLatin1Char(':') && relative.at(0).isLetter();
}

bool climbs(const QString &relative) {
    // Backslashes split too: a Windows peer's "..\\x" climbs there. (No
    // regular expression: this runs for every file of a received folder.)
    QString slashed = relative;
    slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return slashed.split(QLatin1Char('/')).contains(QStringLiteral(".."));
}

} // namespace

std::optional<QString> PathGuard::resolveInside(const QString &root, const QString &relative) {
    if (relative.isEmpty() || relative.size() > maxRelativeLength || root.isEmpty())
        return std::nullopt;
    if (relative.contains(QChar(0)) || root.contains(QChar(0)))
        return std::nullopt;
    if (looksAbsolute(relative) || climbs(relative))
        return std::nullopt;
    const QString resolved = QDir::cleanPath(cleanAbsolute(root) + QLatin1Char('/') + relative);
    if (!isInside(root, resolved))
        return std::nullopt;
    return resolved;
}

bool PathGuard::isInside(const QString &root, const QString &path) {
    if (root.isEmpty() || path.isEmpty() || root.contains(QChar(0)) || path.contains(QChar(0)))
        return false;
    const QString cleanRoot = cleanAbsolute(root);
    const QString cleanPath = cleanAbsolute(path);
    // Whole components: "/recvX" is not inside "/recv".
    const QString prefix = cleanRoot.endsWith(QLatin1Char('/')) ? cleanRoot : cleanRoot + QLatin1Char('/');
    return cleanPath.size() > prefix.size() && cleanPath.startsWith(prefix);
}
