#include "core/mutils.h"

#include "core/platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>

namespace {

// A dangling link occupies its name too: writing through it would create a
// file wherever it points.
bool occupied(const QString &path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// candidate in the folder part of path, keeping path's own form (relative or absolute).
QString besideOf(const QString &path, const QString &candidate) {
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? candidate : path.left(slash + 1) + candidate;
}

// Walks the names of avoidDuplication's sequence (the name itself, then name(1).ext,
// ...) and returns the first free one that take() claims. A name another writer
// takes between the test and the claim is skipped; a claim that fails on a name
// still free (no folder, no permission) ends the walk: no other number would help.
template <class Take> QString claimFreeName(const QFileInfo &wanted, Take take) {
    const QString path = wanted.filePath();
    const QString name = wanted.fileName();
    if (name.isEmpty())
        return QString();
    for (int i = 0; i <= mUtils::maxDuplicateNumber; ++i) {
        const QString candidate = besideOf(path, mUtils::numberedName(name, i));
        if (occupied(candidate))
            continue;
        if (take(candidate))
            return candidate;
        if (!occupied(candidate))
            return QString();
    }
    return QString();
}

} // namespace

bool mUtils::isDarkMode() {
    return Platform::isDarkMode();
}

QColor mUtils::parseColorFromStyleSheet(QString styleSheet, const QString &selector,
                                        const QString &property) {
    QString pattern = QStringLiteral("%1\\s*\\{[^}]*\\s+%2\\s*:\\s*([^;]+);");
    // Plain replacement: a "%2" inside the selector must not be substituted again.
    pattern.replace(QStringLiteral("%2"), property.trimmed());
    pattern.replace(QStringLiteral("%1"), selector);
    const QRegularExpression rule(pattern);
    const QRegularExpressionMatch match = rule.match(styleSheet);
    if (!match.hasMatch())
        return QColor(Qt::white);
    return QColor(match.captured(1).trimmed());
}

void mUtils::setFileAssociation(bool enable) {
    Platform::setFileManagerEntries(enable, QCoreApplication::applicationFilePath(),
                                    QStringLiteral("通过Quillmar发送"));
}

QString mUtils::createMultipleFolders(const QString &path) {
    if (QFileInfo::exists(path))
        return path;
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        QDir().mkpath(path);
        return path;
    }
    const QString name = path.mid(slash + 1);
    if (slash == 0) {
        // The parent of "/name" is the root itself, not the working folder.
        if (!name.isEmpty())
            QDir(QStringLiteral("/")).mkdir(name);
        return path;
    }
    const QString parent = createMultipleFolders(path.left(slash));
    if (!name.isEmpty())
        QDir(parent).mkdir(name);
    return parent + QLatin1Char('/') + name;
}

QString mUtils::numberedName(const QString &fileName, int i) {
    if (i == 0)
        return fileName;
    const QString number = QLatin1Char('(') + QString::number(i) + QLatin1Char(')');
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return fileName + number;
    return fileName.left(dot) + number + fileName.mid(dot);
}

QString mUtils::avoidDuplication(const QFileInfo &file) {
    const QString free = claimFreeName(file, [](const QString &) { return true; });
    return free.isEmpty() ? file.filePath() : free;
}

bool mUtils::openFreeFile(const QFileInfo &wanted, QFile &file, QIODevice::OpenMode mode) {
    return !claimFreeName(wanted, [&](const QString &candidate) {
                file.setFileName(candidate);
                return file.open(mode | QIODevice::WriteOnly | QIODevice::NewOnly);
            }).isEmpty();
}

QString mUtils::createFreeFolder(const QFileInfo &wanted) {
    // mkdir fails on a taken name, so the claim is exclusive.
    return claimFreeName(wanted, [](const QString &candidate) { return QDir().mkdir(candidate); });
}

QString mUtils::joinPath(const QString &a, const QString &b) {
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    const bool aSlash = a.endsWith(QLatin1Char('/'));
    const bool bSlash = b.startsWith(QLatin1Char('/'));
    if (aSlash && bSlash)
        return a + b.mid(1);
    if (aSlash || bSlash)
        return a + b;
    return a + QLatin1Char('/') + b;
}
