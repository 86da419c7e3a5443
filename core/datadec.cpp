/*
 * Decodes a frame in place: the header getters read fixed offsets, while the payload getters share
 * the cursor index, which starts at 12 and moves past what they read. Payload values must
 * therefore be read in the order they were written. A scrambled frame has to go through
 * decAllData() first, and just once, because that rewrites the caller's buffer.
 */
#include "core/datadec.h"

#include "buildvalues.h"
#include "core/byteutils.h"

#include <algorithm>
#include <cstring>
#include <memory>

DataDec::DataDec(signed char *buffer, int size)
    : buffer(buffer), size(buffer == nullptr ? 0 : std::max(size, 0)) {}

void DataDec::setData(signed char *newBuffer, int newSize) {
    buffer = newBuffer;
    size = newBuffer == nullptr ? 0 : std::max(newSize, 0);
    index = 12;
}

int DataDec::getCmd() const {
    return size >= 4 ? ByteUtils::bytesToInt(buffer, 0) : 0;
}

int DataDec::getByteCmd() const {
    return size >= 1 ? static_cast<unsigned char>(buffer[0]) : 0;
}

int DataDec::getCount() const {
    return size >= 8 ? ByteUtils::bytesToInt(buffer, 4) : 0;
}

int DataDec::getLength() const {
    return size >= 12 ? ByteUtils::bytesToInt(buffer, 8) : 0;
}

void DataDec::advance(int bytes) {
    // Past the end every read yields zero anyway; stopping just behind the end
    // keeps a long loop of reads (a hostile item count) from wrapping the index
    // round to a negative position.
    index = static_cast<int>(
        std::min<long long>(static_cast<long long>(index) + bytes, static_cast<long long>(size) + 1));
}

// A value cut off by the end uses up the rest: with size 20 and index 18 the result is 0 and the
// index stops at 21, so a following getByte() yields 0 too.
int DataDec::getInt() {
    const int value = has(4) ? ByteUtils::bytesToInt(buffer, index) : 0;
    advance(4);
    return value;
}

long long DataDec::getLong() {
    const long long value = has(8) ? ByteUtils::bytesToLong(buffer, index) : 0;
    advance(8);
    return value;
}

int DataDec::getByte() {
    const int value = has(1) ? static_cast<unsigned char>(buffer[index]) : 0;
    advance(1);
    return value;
}

bool DataDec::getBool() {
    return getByte() != 0;
}

char *DataDec::getStr() {
    if (!has(4)) {
        advance(4);
        return nullptr;
    }
    const int count = ByteUtils::bytesToInt(buffer, index);
    advance(4);
    // Compared with what is left, so a count near 2^31 cannot overflow.
    if (count <= 0 || count > size - index)
        return nullptr;
    char *text = new char[static_cast<size_t>(count) + 1];
    std::memcpy(text, buffer + index, static_cast<size_t>(count));
    text[count] = '\0';
    advance(count);
    return text;
}

// The text ends at its first 0 byte, since fromUtf8() is given no length.
QString DataDec::getText() {
    const std::unique_ptr<char[]> text(getStr());
    return text ? QString::fromUtf8(text.get()) : QString();
}

// With fewer than 8 bytes left the cursor stays put, so a shorter value can still be read.
long long DataDec::getLongDefualt(int defaultValue) {
    if (!has(8))
        return defaultValue;
    return getLong();
}

void DataDec::decAllData() {
    constexpr unsigned char k = BuildValues::scrambleKey;
    auto unscramble = [this](int from, int to) {
        for (int i = from; i < to; ++i)
            buffer[i] = static_cast<signed char>(static_cast<unsigned char>((buffer[i] ^ k) + 1));
    };
    unscramble(0, std::min(12, size));
    if (size < 12)
        return;
    // Readable only after the first pass, as bytes 8 to 11 are scrambled too.
    const int length = getLength();
    if (length <= 0)
        return;
    // With size 20 and length 100 this undoes 8 bytes; bytes behind the announced length stay as
    // they are.
    unscramble(12, 12 + std::min(length, size - 12));
}
