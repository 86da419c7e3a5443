/*
 * Serves reads from a heap copy through one cursor, which setSeek() and read() move.
 */
#include "core/bytearrayioutils.h"

#include <algorithm>
#include <cstring>

ByteArrayIOUtils::ByteArrayIOUtils(const QByteArray &bytes)
    : data(std::make_unique<char[]>(static_cast<size_t>(bytes.size()))), fileSize(bytes.size()) {
    if (fileSize > 0)
        std::memcpy(data.get(), bytes.constData(), static_cast<size_t>(fileSize));
}

qint64 ByteArrayIOUtils::setSeek(qint64 position) {
    // The end itself is a legal position: seeking to 10 in 10 bytes succeeds.
    if (position < 0 || position > fileSize)
        return -1;
    seek = position;
    return position;
}

int ByteArrayIOUtils::read(void *buffer, int len) {
    if (buffer == nullptr || len <= 0)
        return -1;
    // With 10 bytes and seek at 8, a len of 4 reads min(4, 2) = 2.
    const qint64 n = std::min<qint64>(len, fileSize - seek);
    if (n <= 0)
        return 0;
    std::memcpy(buffer, data.get() + seek, static_cast<size_t>(n));
    seek += n;
    return static_cast<int>(n);
}

int ByteArrayIOUtils::write(const char *, int) {
    return 0;
}
