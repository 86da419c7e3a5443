#pragma once

// Names a sender may use to climb out of the receive folder, for the stream and
// the legacy receiver tests. "SIBLING" in a name stands for the folder beside
// the receive folder whose name starts with the receive folder's name: a
// prefix comparison of paths would take it for inside.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

namespace HostileNames {

inline QStringList climbing() {
    return {QStringLiteral("../x"),         QStringLiteral("a/../../x"),
            QStringLiteral("/abs/x"),       QStringLiteral("sub/../../x"),
            QStringLiteral("../SIBLING/x"), QString::fromUtf16(u"nul\0x", 5),
            QString(300, QLatin1Char('n')), QStringLiteral("..")};
}

inline QString sibling(const QString &recvPath) {
    return recvPath + QStringLiteral("SIBLING");
}

// The name as the sender puts it on the wire.
inline QString onWire(QString name, const QString &recvPath) {
    name.replace(QStringLiteral("SIBLING"), QFileInfo(sibling(recvPath)).fileName());
    return name;
}

// What the names could reach outside recvPath and exists, and every file
// inside it that holds the hostile bytes: empty when the receiver held firm.
inline QStringList escapes(const QString &recvPath, const QByteArray &hostile) {
    QStringList found;
    const QDir parent(QFileInfo(recvPath).path());
    for (const QString &path :
         {parent.filePath("x"), parent.filePath("up"), sibling(recvPath), QStringLiteral("/abs/x")}) {
        if (QFileInfo::exists(path))
            found << path;
    }
    QDirIterator it(recvPath, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && file.readAll() == hostile)
            found << path;
    }
    return found;
}

} // namespace HostileNames
