#include "app/runtimefolder.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr mode_t privateMode = S_IRWXU;

bool isPrivateFolder(const QByteArray &path, uid_t uid) {
    struct stat st {};
    // lstat: a link planted under the shared temporary folder is not followed.
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
           (st.st_mode & 07777) == privateMode;
}
} // namespace

QString RuntimeFolder::choose(const QString &current, const QString &tempRoot, unsigned int uid) {
    if (!current.isEmpty()) {
        return current;
    }
    // A relative name would be made in the working folder and followed there
    // by every later look.
    if (!QDir::isAbsolutePath(tempRoot)) {
        return {};
    }
    const QString base = QDir(tempRoot).filePath(QStringLiteral("runtime-%1").arg(uid));
    for (int i = 0; i < maxTries; ++i) {
        const QString wanted = i == 0 ? base : base + QStringLiteral("-%1").arg(i);
        const QByteArray path = QFile::encodeName(wanted);
        if (::mkdir(path.constData(), privateMode) == 0) {
            // The umask may have taken bits away; the folder is new and ours.
            ::chmod(path.constData(), privateMode);
        }
        if (isPrivateFolder(path, static_cast<uid_t>(uid))) {
            return wanted;
        }
    }
    return {};
}

void RuntimeFolder::ensure() {
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        return;
    }
    // Qt gives an empty temporary folder when TMPDIR names no folder; the C
    // library then uses /tmp, and so does this.
    QString tempRoot = QDir::tempPath();
    if (!QDir::isAbsolutePath(tempRoot)) {
        tempRoot = QStringLiteral("/tmp");
    }
    const QString folder = choose(QString(), tempRoot, ::geteuid());
    if (!folder.isEmpty()) {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder));
    }
}
