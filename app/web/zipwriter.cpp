#include "app/web/zipwriter.h"

#include <QFile>
#include <QFileInfo>

#include <utility>

#include <zip.h>

namespace {

// General purpose flag bit 11: names and comments are UTF-8.
constexpr uLong utf8Flag = 0x800;
// "Version made by": the high byte 3 says Unix, so extractors read the modes
// in the upper half of the external attributes.
constexpr uLong madeByUnix = (3u << 8) | 45u;
constexpr uLong regularFile = 0100000;
// Deflate can make incompressible data a little larger; entries near the
// 4 GiB limit get Zip64 sizes too.
constexpr qint64 zip64Threshold = 0xF0000000LL;
constexpr qint64 pieceBytes = 64 * 1024;
// The fixed parts of an entry's records (local header, Zip64 extra fields,
// data descriptor, central record), counted towards the growth check.
constexpr qint64 entryRecordBytes = 160;

// Lowest byte first, as ZIP stores its numbers: 45 in 2 bytes becomes 2D 00.
void putLE(QByteArray &out, quint64 value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Starts at the highest byte, so 50 4B 05 06 gives 0x06054b50. The quint8 cast keeps bytes from
// 0x80 up from being sign-extended. The caller must make sure that the bytes exist.
quint64 getLE(const QByteArray &in, int at, int bytes) {
    quint64 value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | static_cast<quint8>(in.at(at + i));
    return value;
}

// This minizip writes the Zip64 end records only for archives past 4 GiB, not
// for more than 65535 entries: the end record then says 0xFFFF entries with
// nothing to tell the real count. Append the Zip64 record and its locator
// before a fresh end record (APPNOTE 4.3.14 to 4.3.16).
bool addZip64EndRecords(const QString &path, qint64 entries) {
    constexpr int endBytes = 22;
    constexpr int locatorBytes = 20;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || file.size() < endBytes)
        return false;
    // close() passes no archive comment, so the end record is exactly the last 22 bytes.
    const qint64 endAt = file.size() - endBytes;
    if (!file.seek(endAt))
        return false;
    const QByteArray end = file.read(endBytes);
    if (end.size() != endBytes || getLE(end, 0, 4) != 0x06054b50)
        return false;
    // A Zip64 locator would stand directly before the end record. When there is one, minizip has
    // already written the real count.
    if (endAt >= locatorBytes) {
        if (!file.seek(endAt - locatorBytes))
            return false;
        if (getLE(file.read(4), 0, 4) == 0x07064b50)
            return true; // written already
    }
    // Without a locator the archive stayed under minizip's Zip64 limit, so these 32-bit fields
    // hold real values and not overflow marks.
    const quint64 directorySize = getLE(end, 12, 4);
    const quint64 directoryAt = getLE(end, 16, 4);
    QByteArray tail;
    putLE(tail, 0x06064b50, 4);
    // The record's size without its signature and this field: 56 - 12 = 44.
    putLE(tail, 44, 8);
    putLE(tail, madeByUnix, 2);
    putLE(tail, 45, 2);
    putLE(tail, 0, 4);
    putLE(tail, 0, 4);
    putLE(tail, static_cast<quint64>(entries), 8);
    putLE(tail, static_cast<quint64>(entries), 8);
    putLE(tail, directorySize, 8);
    putLE(tail, directoryAt, 8);
    putLE(tail, 0x07064b50, 4);
    putLE(tail, 0, 4);
    // The locator points at the Zip64 record, which starts where the old end record stood.
    putLE(tail, static_cast<quint64>(endAt), 8);
    putLE(tail, 1, 4);
    putLE(tail, 0x06054b50, 4);
    putLE(tail, 0, 2);
    putLE(tail, 0, 2);
    // 0xFFFF in both count fields sends readers to the Zip64 record for the count.
    putLE(tail, 0xFFFF, 2);
    putLE(tail, 0xFFFF, 2);
    putLE(tail, directorySize, 4);
    putLE(tail, directoryAt, 4);
    putLE(tail, 0, 2);
    // Overwrites the old end record in place. The 56 + 20 + 22 = 98 new bytes cover all 22 old
    // ones, so none remain behind them.
    return file.seek(endAt) && file.write(tail) == tail.size() && file.flush();
}

zipFile handle(void *zip) {
    return static_cast<zipFile>(zip);
}

// An invalid time becomes the current one. minizip counts months from 0 but takes the full year:
// December 2024 is tm_mon 11, tm_year 2024.
tm_zip dosTime(const QDateTime &modified) {
    QDateTime time = modified.isValid() ? modified.toLocalTime() : QDateTime::currentDateTime();
    // The DOS date field starts in 1980 and ends in 2107.
    const QDateTime first(QDate(1980, 1, 1), QTime(0, 0));
    // DOS times move in steps of two seconds, so 58 is the last one they can hold.
    const QDateTime last(QDate(2107, 12, 31), QTime(23, 59, 58));
    if (time < first)
        time = first;
    if (time > last)
        time = last;
    tm_zip tm{};
    tm.tm_sec = static_cast<uInt>(time.time().second());
    tm.tm_min = static_cast<uInt>(time.time().minute());
    tm.tm_hour = static_cast<uInt>(time.time().hour());
    tm.tm_mday = static_cast<uInt>(time.date().day());
    tm.tm_mon = static_cast<uInt>(time.date().month() - 1);
    tm.tm_year = static_cast<uInt>(time.date().year());
    return tm;
}

} // namespace

ZipWriter::~ZipWriter() {
    if (zip != nullptr)
        close();
}

// "//a\b" becomes "a_b". A name made only of slashes ends up empty, which entryOpen refuses.
QString ZipWriter::entryName(const QString &name) {
    QString stored = name;
    stored.replace(QLatin1Char('\\'), QLatin1Char('_'));
    while (stored.startsWith(QLatin1Char('/')))
        stored.remove(0, 1);
    return stored;
}

void ZipWriter::setGrowthCheck(std::function<bool()> check, qint64 everyBytes) {
    growthCheck = std::move(check);
    checkEvery = everyBytes;
    sinceCheck = 0;
}

bool ZipWriter::grow(qint64 bytes) {
    if (stopped)
        return false;
    if (!growthCheck)
        return true;
    sinceCheck += bytes;
    if (sinceCheck < checkEvery)
        return true;
    sinceCheck = 0;
    stopped = !growthCheck();
    return !stopped;
}

bool ZipWriter::open(const QString &path, int compressionLevel) {
    if (zip != nullptr)
        return false;
    level = compressionLevel;
    entries = 0;
    stopped = false;
    sinceCheck = 0;
    archivePath = path;
    zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    return zip != nullptr;
}

bool ZipWriter::entryOpen(const QString &name, const QDateTime &modified, bool executable,
                          qint64 expectedSize) {
    if (zip == nullptr || inEntry)
        return false;
    const QByteArray stored = entryName(name).toUtf8();
    // The local header and the central record each carry the name.
    if (stored.isEmpty() || !grow(2 * stored.size() + entryRecordBytes))
        return false;
    zip_fileinfo info{};
    info.tmz_date = dosTime(modified);
    info.dosDate = 0;
    const uLong mode = regularFile | (executable ? 0755u : 0644u);
    info.external_fa = mode << 16;
    const int zip64 = expectedSize >= zip64Threshold ? 1 : 0;
    const int result = zipOpenNewFileInZip4_64(handle(zip), stored.constData(), &info, nullptr, 0, nullptr, 0,
                                               nullptr, Z_DEFLATED, level, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                               Z_DEFAULT_STRATEGY, nullptr, 0, madeByUnix, utf8Flag, zip64);
    if (result != ZIP_OK)
        return false;
    inEntry = true;
    ++entries;
    return true;
}

bool ZipWriter::entryWrite(const char *data, qint64 length) {
    if (zip == nullptr || !inEntry || length < 0)
        return false;
    while (length > 0) {
        const unsigned piece = static_cast<unsigned>(qMin<qint64>(length, pieceBytes));
        if (!grow(piece) || zipWriteInFileInZip(handle(zip), data, piece) != ZIP_OK)
            return false;
        data += piece;
        length -= piece;
    }
    return true;
}

bool ZipWriter::entryClose() {
    if (zip == nullptr || !inEntry)
        return false;
    // Cleared before the result is known, so close() does not try to end a failed entry again.
    inEntry = false;
    return zipCloseFileInZip(handle(zip)) == ZIP_OK;
}

bool ZipWriter::close() {
    if (zip == nullptr)
        return false;
    bool ok = true;
    // A failed entry does not stop zipClose below, which still has to release the file; ok
    // remembers the failure.
    if (inEntry)
        ok = entryClose() && ok;
    ok = zipClose(handle(zip), nullptr) == ZIP_OK && ok;
    zip = nullptr;
    // 65535 is itself the overflow mark, so exactly that many entries already need the extra
    // records.
    if (ok && entries >= 0xFFFF)
        ok = addZip64EndRecords(archivePath, entries);
    return ok;
}

bool ZipWriter::addFile(const QString &name, const QString &path) {
    const QFileInfo info(path);
    // Read once, to pick Zip64 and to cap the copying: a file that grows meanwhile cannot outrun
    // the size announced, and one that shrinks gives a shorter entry.
    const qint64 size = info.size();
    const bool executable = info.permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    if (!entryOpen(name, info.lastModified(), executable, size))
        return false;
    QFile file(path);
    // Only regular files are read: a FIFO or a device could block or never end.
    if (info.isFile() && file.open(QIODevice::ReadOnly)) {
        // Never larger than the file needs, and at least one byte: a 1000-byte file gets 1000.
        QByteArray buffer(static_cast<int>(qMin<qint64>(pieceBytes, qMax<qint64>(size, 1))),
                          Qt::Uninitialized);
        qint64 left = size;
        while (left > 0) {
            const qint64 n = file.read(buffer.data(), qMin<qint64>(left, buffer.size()));
            if (n <= 0)
                break;
            if (!entryWrite(buffer.data(), n))
                return false;
            left -= n;
        }
    }
    return entryClose();
}
