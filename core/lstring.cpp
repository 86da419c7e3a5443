/*
 * Keeps the bytes in a heap buffer of exactly length + 1, whose last byte is 0. Constructors and
 * append preserve this, and data is never null, so getCString() needs no test. Move and assignment
 * are both done by swap().
 */
#include "core/lstring.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

LString::LString() : data(std::make_unique<char[]>(1)) {}

LString::LString(const char *s) {
    const std::size_t n = s ? std::strlen(s) : 0;
    // Leaves room for length + 1 within int32.
    if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() - 1))
        throw std::length_error("LString too long");
    data = std::make_unique<char[]>(n + 1);
    if (n > 0)
        std::memcpy(data.get(), s, n);
    data[n] = 0;
    length = static_cast<std::int32_t>(n);
}

LString::LString(const LString &other)
    : data(std::make_unique<char[]>(static_cast<std::size_t>(other.length) + 1)), length(other.length) {
    std::memcpy(data.get(), other.data.get(), static_cast<std::size_t>(length) + 1);
}

// Leaves other as a valid empty string, never without a buffer.
LString::LString(LString &&other) : LString() {
    swap(other);
}

// The argument is already a separate object, so self-assignment works and a copy that throws
// leaves this string untouched.
LString &LString::operator=(LString other) noexcept {
    swap(other);
    return *this;
}

LString::~LString() = default;

LString &LString::operator+=(char c) {
    if (length >= std::numeric_limits<std::int32_t>::max() - 1)
        throw std::length_error("LString too long");
    const std::size_t n = static_cast<std::size_t>(length);
    // Appending to "abc" allocates 5 bytes: 3 old, the new one and the 0. The old buffer stays
    // until the new one is complete.
    auto grown = std::make_unique<char[]>(n + 2);
    std::memcpy(grown.get(), data.get(), n);
    grown[n] = c;
    grown[n + 1] = 0;
    data = std::move(grown);
    ++length;
    return *this;
}

void LString::swap(LString &other) noexcept {
    data.swap(other.data);
    std::swap(length, other.length);
}
