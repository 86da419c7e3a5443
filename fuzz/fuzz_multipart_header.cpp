// Fuzzes the part header reader of an upload and the stream of its file bytes.
// The first 4 bytes give the announced Content-Length, the fifth how the file
// ends (odd: where the closing delimiter is found; even: as announced).
#include "fuzz/fuzzconnection.h"
#include "http/uploadinputstream.h"

#include <algorithm>
#include <stdexcept>
#include <sys/ioctl.h>

namespace {

// Bytes of the input that the reader took from the connection.
qint64 consumed(const FuzzConnection &connection, size_t sent) {
    int left = 0;
    if (ioctl(connection.get()->getFd(), FIONREAD, &left) != 0)
        return 0;
    return static_cast<qint64>(sent) - left;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5)
        return 0;
    qint64 contentLength = 0;
    for (int i = 0; i < 4; ++i)
        contentLength = (contentLength << 8) | data[i];
    contentLength -= 1 << 16; // negative lengths too
    const bool found = (data[4] & 1) != 0;
    const size_t sent = size - 5;
    FuzzConnection connection(data + 5, sent);
    if (connection.get() == nullptr)
        return 0;
    try {
        UploadInputStream stream(connection.get(), contentLength,
                                 found ? UploadInputStream::FileEnd::Found
                                       : UploadInputStream::FileEnd::Announced);
        if (stream.getFileName().isEmpty() || stream.getFileName().contains(QLatin1Char('/')) ||
            stream.getFileName().contains(QLatin1Char('\\')))
            __builtin_trap();
        for (const QChar c : stream.getFileName()) {
            if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                __builtin_trap();
        }
        const qint64 announced = stream.getFileSize();
        char buffer[2048];
        qint64 total = 0;
        for (;;) {
            const int n = stream.read(buffer, sizeof buffer);
            if (n <= 0)
                break;
            total += n;
        }
        if (total > stream.getFileSize())
            __builtin_trap();
        // A whole file is only ever one whose closing delimiter was read and found right.
        if (total == stream.getFileSize() &&
            (stream.endIsBroken() || consumed(connection, sent) != contentLength))
            __builtin_trap();
        // Only an end as found may grow the file.
        if (!found && stream.getFileSize() != announced)
            __builtin_trap();
    } catch (const std::runtime_error &) {
    }
    // Nothing past the body is ever taken from the connection.
    if (consumed(connection, sent) > std::max<qint64>(contentLength, 0))
        __builtin_trap();
    return 0;
}
