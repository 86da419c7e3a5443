#include "core/platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t privateFolderMode = 0700;
constexpr mode_t privateFileMode = 0600;
constexpr mode_t groupAndOthers = 0077;

} // namespace

namespace Platform {

bool makeFolderPrivate(const QString &folder) {
    const QByteArray native = QFile::encodeName(folder);
    // mkdir applies the umask, which can only narrow 0700.
    if (::mkdir(native.constData(), privateFolderMode) != 0 && errno != EEXIST) {
        if (!QDir().mkpath(QFileInfo(folder).absolutePath()))
            return false;
        if (::mkdir(native.constData(), privateFolderMode) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st {};
    if (::stat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    return (st.st_mode & 07777) == privateFolderMode || ::chmod(native.constData(), privateFolderMode) == 0;
}

bool makeFilePrivate(const QString &path, bool create) {
    const QByteArray native = QFile::encodeName(path);
    if (create) {
        // O_EXCL: a file made here never had a wider mode; the umask can only
        // narrow it, and fchmod then gives the owner back what the umask took.
        const int fd =
            ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, privateFileMode);
        if (fd >= 0) {
            const bool ok = ::fchmod(fd, privateFileMode) == 0;
            ::close(fd);
            return ok;
        }
        if (errno != EEXIST)
            return false;
    }
    struct stat st {};
    if (::stat(native.constData(), &st) != 0)
        return errno == ENOENT && !create;
    if ((st.st_mode & groupAndOthers) == 0)
        return true;
    return ::chmod(native.constData(), st.st_mode & 07777 & ~groupAndOthers) == 0;
}

} // namespace Platform
