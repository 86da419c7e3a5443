/*
 * Two templates do the conversions, put() for writing and get() for reading; the named methods fix
 * the integer width and apply the offset.
 */
#include "core/byteutils.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

// Shifts on unsigned values: a left shift into the sign bit of a signed value
// is undefined before C++20.
template <typename T> void put(T value, signed char *out) {
    using U = std::make_unsigned_t<T>;
    auto u = static_cast<U>(value);
    // Fills from the last byte back, taking the lowest eight bits each time: 258 as int16_t gives
    // out[1] = 2, then out[0] = 1.
    for (int i = static_cast<int>(sizeof(T)) - 1; i >= 0; --i) {
        out[i] = static_cast<signed char>(static_cast<uint8_t>(u & 0xFF));
        u = static_cast<U>(u >> 8);
    }
}

template <typename T> T get(const signed char *in) {
    using U = std::make_unsigned_t<T>;
    U u = 0;
    // The cast to uint8_t keeps a negative byte from spreading its sign over the bytes already
    // read: 1 and -2 give 256 | 254 = 510.
    for (size_t i = 0; i < sizeof(T); ++i)
        u = static_cast<U>((u << 8) | static_cast<uint8_t>(in[i]));
    return static_cast<T>(u);
}

} // namespace

void ByteUtils::shortToBytes(short value, signed char *buffer) {
    put<int16_t>(value, buffer);
}

short ByteUtils::bytesToShort(const signed char *buffer, int offset) {
    return get<int16_t>(buffer + offset);
}

void ByteUtils::intToBytes(int value, signed char *buffer, int offset) {
    put<int32_t>(value, buffer + offset);
}

int ByteUtils::bytesToInt(const signed char *buffer, int offset) {
    return get<int32_t>(buffer + offset);
}

void ByteUtils::longToBytes(long long value, signed char *buffer, int offset) {
    put<int64_t>(value, buffer + offset);
}

long long ByteUtils::bytesToLong(const signed char *buffer, int offset) {
    return get<int64_t>(buffer + offset);
}

void ByteUtils::ByteArrCopy(const signed char *src, int srcOffset, signed char *dst, int dstOffset, int len) {
    if (len <= 0)
        return;
    // memmove, so source and destination may overlap.
    std::memmove(dst + dstOffset, src + srcOffset, static_cast<size_t>(len));
}
