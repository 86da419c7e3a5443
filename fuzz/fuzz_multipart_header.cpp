// Fuzzes the part header reader of an upload and the stream of its file bytes.
// The first 4 bytes give the announced Content-Length.
#include "fuzz/fuzzconnection.h"
#include "http/uploadinputstream.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4)
        return 0;
    qint64 contentLength = 0;
    for (int i = 0; i < 4; ++i)
        contentLength = (contentLength << 8) | data[i];
    contentLength -= 1 << 16; // negative lengths too
    FuzzConnection connection(data + 4, size - 4);
    if (connection.get() == nullptr)
        return 0;
    try {
        UploadInputStream stream(connection.get(), contentLength);
        if (stream.getFileName().isEmpty() || stream.getFileName().contains(QLatin1Char('/')) ||
            stream.getFileName().contains(QLatin1Char('\\')))
            __builtin_trap();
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
    } catch (const std::runtime_error &) {
    }
    return 0;
}
