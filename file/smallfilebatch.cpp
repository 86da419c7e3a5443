/*
 * Packs small files into one memory buffer as length-prefixed chunks and writes them to the stream
 * with a single call. add() and stop() only grow the buffer; flush() is what sends it and empties
 * it for the next batch.
 */
#include "file/smallfilebatch.h"

#include <algorithm>
#include <cstdint>

#include "core/lfile.h"
#include "core/mutils.h"
#include "file/customdatastream.h"
#include "file/itemsource.h"
#include "file/transferlimits.h"

SmallFileBatch::SmallFileBatch() {
    // A batch just under batchBytes can still take one more file, so the reserve holds a whole
    // small file beyond that limit.
    buffer.reserve(static_cast<size_t>(batchBytes + smallFileBytes) + 64);
}

void SmallFileBatch::appendInt(int value) {
    const auto bits = static_cast<uint32_t>(value);
    // Most significant byte first: -2 becomes FF FF FF FE.
    const char bytes[4] = {static_cast<char>(bits >> 24), static_cast<char>(bits >> 16),
                           static_cast<char>(bits >> 8), static_cast<char>(bits)};
    buffer.insert(buffer.end(), bytes, bytes + 4);
}

long long SmallFileBatch::add(const LFile &file, const LFile *owner, bool scrambled) {
    if (!owner->isNextStep())
        return -1;
    const ItemSource source(file);
    IOInter *input = source.get();
    if (input == nullptr)
        return -1;
    const long long size = std::min<long long>(file.getFileSize(), smallFileBytes);
    long long sent = 0;
    while (sent < size) {
        // Room for the chunk's length, then its bytes read in place.
        const size_t at = buffer.size();
        const int wanted = static_cast<int>(size - sent);
        buffer.resize(at + 4 + static_cast<size_t>(wanted));
        const int n = input->read(buffer.data() + at + 4, wanted);
        if (n <= 0) {
            // Removes the unused length field too, so that the stop marker lands where the next
            // chunk's length would be. Chunks already read stay in the buffer.
            buffer.resize(at);
            break;
        }
        buffer.resize(at + 4 + static_cast<size_t>(n));
        if (scrambled)
            mUtils::encData(reinterpret_cast<signed char *>(buffer.data() + at + 4), n, 0, sent);
        // The length is known only after the read, which may return less than wanted: 10000 bytes
        // give 00 00 27 10.
        const auto bits = static_cast<uint32_t>(n);
        buffer[at] = static_cast<char>(bits >> 24);
        buffer[at + 1] = static_cast<char>(bits >> 16);
        buffer[at + 2] = static_cast<char>(bits >> 8);
        buffer[at + 3] = static_cast<char>(bits);
        sent += n;
    }
    input->close();
    // An empty file appends nothing and returns 0, which counts as success.
    return sent == size ? size : -1;
}

void SmallFileBatch::stop() {
    appendInt(TransferLimits::streamStopMarker);
}

void SmallFileBatch::flush(const CustomDataStream &stream) {
    if (buffer.empty())
        return;
    stream.write(buffer.data(), buffer.size());
    buffer.clear();
}
