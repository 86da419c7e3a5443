#include "app/web/archivefolder.h"

#include "core/config.h"
#include "core/platform/platform.h"
#include "core/utils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>

namespace {

const QString claimedPrefix = QStringLiteral("sending-");

// The archive name of an entry of the folder, claimed or not; empty for
// anything else that lies there.
QString archiveNameOf(const QString &fileName) {
    const QString name = fileName.startsWith(claimedPrefix) ? fileName.mid(claimedPrefix.size()) : fileName;
    return ArchiveFolder::isArchiveName(name) ? name : QString();
}

QFileInfoList folderEntries() {
    return QDir(ArchiveFolder::path()).entryInfoList(QDir::Files | QDir::Hidden, QDir::NoSort);
}

} // namespace

ArchiveFolder &ArchiveFolder::instance() {
    static ArchiveFolder folder;
    return folder;
}

ArchiveFolder::Budget ArchiveFolder::budget() const {
    std::lock_guard<std::mutex> lock(mutex);
    return limits;
}

void ArchiveFolder::setBudget(const Budget &budget) {
    std::lock_guard<std::mutex> lock(mutex);
    limits = budget;
}

QString ArchiveFolder::path() {
    return Config::instance()->snapshot().filePath + QStringLiteral("/.cache");
}

QString ArchiveFolder::pathOf(const QString &name) {
    return path() + QLatin1Char('/') + name;
}

bool ArchiveFolder::isArchiveName(const QString &name) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{32}\\.zip$"));
    return pattern.match(name).hasMatch();
}

bool ArchiveFolder::hasRoom(const Budget &budget, qint64 freeBytes, qint64 usedBytes, qint64 ownBytes) {
    const qint64 used = qMax<qint64>(0, usedBytes);
    const qint64 share =
        freeBytes < 0 ? budget.ceilingBytes : (freeBytes + used) / 100 * budget.freeSharePercent;
    return used < share && used - qBound<qint64>(0, ownBytes, used) < budget.ceilingBytes;
}

qint64 ArchiveFolder::freeBytes() {
    // A folder that is not there has no figure: creating the archive fails then.
    const QStorageInfo storage(path());
    return storage.isValid() && storage.isReady() ? storage.bytesAvailable() : -1;
}

qint64 ArchiveFolder::usedBytes() {
    qint64 used = 0;
    for (const QFileInfo &entry : folderEntries()) {
        if (!archiveNameOf(entry.fileName()).isEmpty())
            used += entry.size();
    }
    return used;
}

bool ArchiveFolder::withinQuota(const QString &name) const {
    const Budget now = budget();
    const qint64 used = usedBytes();
    // Asked on the thread that writes the archive, so its size holds still.
    const QFileInfo own(pathOf(name));
    return hasRoom(now, freeBytes(), used, own.exists() ? own.size() : 0);
}

ArchiveFolder::Refusal ArchiveFolder::placeFor(const QString &address) const {
    int buildsOfAddress = 0;
    int builds = 0;
    int waitingOfAddress = 0;
    int waiting = 0;
    for (const auto &entry : archives) {
        const bool mine = entry.second.address == address;
        if (entry.second.state == State::Building) {
            ++builds;
            buildsOfAddress += mine ? 1 : 0;
        } else if (entry.second.state == State::Waiting) {
            ++waiting;
            waitingOfAddress += mine ? 1 : 0;
        }
    }
    if (buildsOfAddress >= limits.buildsPerAddress || waitingOfAddress >= limits.waitingPerAddress)
        return Refusal::AddressBusy;
    if (builds >= limits.buildsInAll || waiting >= limits.waitingInAll)
        return Refusal::AllBusy;
    return Refusal::None;
}

ArchiveFolder::Refusal ArchiveFolder::begin(const QString &address, QString &name) {
    removeExpired();
    // Archives copy files that may be readable by their owner only.
    Platform::makeFolderPrivate(path());
    const qint64 used = usedBytes();
    const qint64 free = freeBytes();
    std::lock_guard<std::mutex> lock(mutex);
    const Refusal refusal = placeFor(address);
    if (refusal != Refusal::None)
        return refusal;
    if (!hasRoom(limits, free, used, 0))
        return Refusal::Full;
    name = Utils::getUUID() + QStringLiteral(".zip");
    archives[name] = Archive{address, State::Building};
    return Refusal::None;
}

void ArchiveFolder::finish(const QString &name) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = archives.find(name);
    if (it != archives.end())
        it->second.state = State::Waiting;
}

void ArchiveFolder::abandon(const QString &name) {
    std::lock_guard<std::mutex> lock(mutex);
    QFile::remove(pathOf(name));
    archives.erase(name);
}

QString ArchiveFolder::claim(const QString &name) {
    if (!isArchiveName(name))
        return QString();
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = archives.find(name);
    // One still being built is not offered yet; one being sent is taken.
    if (it != archives.end() && it->second.state != State::Waiting)
        return QString();
    const QString claimed = pathOf(claimedPrefix + name);
    if (!QFileInfo(pathOf(name)).isFile() || !QFile::rename(pathOf(name), claimed)) {
        if (it != archives.end())
            archives.erase(it);
        return QString();
    }
    // An archive of an earlier run is kept from the sweep alike while it is sent.
    archives[name].state = State::Sending;
    return claimed;
}

void ArchiveFolder::release(const QString &name) {
    std::lock_guard<std::mutex> lock(mutex);
    QFile::remove(pathOf(claimedPrefix + name));
    archives.erase(name);
}

void ArchiveFolder::removeExpired() {
    std::lock_guard<std::mutex> lock(mutex);
    const QDateTime oldest = QDateTime::currentDateTimeUtc().addMSecs(-limits.keepForMs);
    for (auto it = archives.begin(); it != archives.end();) {
        if (it->second.state == State::Waiting) {
            const QFileInfo info(pathOf(it->first));
            // The file was last written when the archive was complete.
            if (!info.exists() || info.lastModified() < oldest) {
                QFile::remove(info.absoluteFilePath());
                it = archives.erase(it);
                continue;
            }
        }
        ++it;
    }
    // Left by an earlier run, or by a download that a crash cut off.
    for (const QFileInfo &entry : folderEntries()) {
        const QString name = archiveNameOf(entry.fileName());
        if (!name.isEmpty() && archives.count(name) == 0 && entry.lastModified() < oldest)
            QFile::remove(entry.absoluteFilePath());
    }
}
