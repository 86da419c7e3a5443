/*
 * Turns typed values into big-endian bytes on a TCP connection and back. Every write ends in
 * sendAll() and every typed read in receive(), which turn a failed call or a null client into an
 * exception, so callers need not check each result. Signed and floating types go through the
 * unsigned integer of the same width. The stream carries no type marks: the reader must ask for
 * the same types in the same order as the writer sent them.
 */
#include "file/customdatastream.h"

#include "core/tcpclient.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

namespace {

// Fills the array from its last byte backwards: 0x0102 as uint16_t puts 0x02 in out[1], then 0x01
// in out[0]. The callers pass unsigned types, so the shift brings in zeros.
template <typename T> void toBigEndian(T value, unsigned char *out) {
    for (int i = static_cast<int>(sizeof(T)) - 1; i >= 0; --i) {
        out[i] = static_cast<unsigned char>(value & 0xFF);
        value = static_cast<T>(value >> 8);
    }
}

// Each step moves the earlier bytes up by eight bits: 0x01, 0x02 gives 1, then 0x0102 = 258.
template <typename T> T fromBigEndian(const unsigned char *in) {
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        value = static_cast<T>((value << 8) | in[i]);
    return value;
}

[[noreturn]] void readFailed() {
    throw std::runtime_error("Failed to read bytes");
}

} // namespace

CustomDataStream::CustomDataStream(TCPClient *client) : client(client) {}

void CustomDataStream::sendAll(const void *data, uint64_t len) const {
    if (client == nullptr || !client->sendAll(data, static_cast<size_t>(len)))
        throw std::runtime_error("Failed to write bytes");
}

// Zero bytes succeed without touching the connection, even with a null client. Any positive result
// of recvo is taken as the whole request served; there is no loop for the rest here.
void CustomDataStream::receive(void *buffer, uint64_t n) const {
    if (n == 0)
        return;
    if (client == nullptr || client->recvo(buffer, static_cast<size_t>(n), 0) <= 0)
        readFailed();
}

int CustomDataStream::writeBoolean(bool value) const {
    return writeUnsignedByte(value ? 1 : 0);
}

int CustomDataStream::writeByte(signed char value) const {
    return writeUnsignedByte(static_cast<unsigned char>(value));
}

int CustomDataStream::writeUnsignedByte(unsigned char value) const {
    sendAll(&value, 1);
    return 1;
}

int CustomDataStream::writeShort(short value) const {
    return writeUnsignedShort(static_cast<unsigned short>(value));
}

int CustomDataStream::writeUnsignedShort(unsigned short value) const {
    unsigned char bytes[2];
    toBigEndian<uint16_t>(value, bytes);
    sendAll(bytes, sizeof bytes);
    return sizeof bytes;
}

// Sent as 16 bits with the sign of an eight-bit value extended: 0x41 goes out as 00 41, 0xE9 as FF
// E9. readChar() keeps only the second byte, which restores the value.
int CustomDataStream::writeChar(char value) const {
    const auto c = static_cast<unsigned char>(value);
    const unsigned char bytes[2] = {static_cast<unsigned char>(c < 0x80 ? 0x00 : 0xFF), c};
    sendAll(bytes, sizeof bytes);
    return sizeof bytes;
}

int CustomDataStream::writeInt(int value) const {
    unsigned char bytes[4];
    toBigEndian<uint32_t>(static_cast<uint32_t>(value), bytes);
    sendAll(bytes, sizeof bytes);
    return sizeof bytes;
}

int CustomDataStream::writeLong(long long value) const {
    unsigned char bytes[8];
    toBigEndian<uint64_t>(static_cast<uint64_t>(value), bytes);
    sendAll(bytes, sizeof bytes);
    return sizeof bytes;
}

// The bit pattern is copied, not the number converted: 1.0f travels as 3F 80 00 00.
int CustomDataStream::writeFloat(float value) const {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return writeInt(static_cast<int>(bits));
}

int CustomDataStream::writeDouble(double value) const {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return writeLong(static_cast<long long>(bits));
}

// A four-byte count of bytes, not characters, goes before the text. "abc" is sent as 00 00 00 03
// and three bytes, and returns 7; an empty string sends just the count and returns 4.
int CustomDataStream::writeString(const std::string &value) const {
    // A count cut to 32 bits would announce fewer bytes than follow and put
    // the stream out of step; such a string is refused before anything is sent.
    if (value.size() > static_cast<size_t>(INT_MAX))
        throw std::runtime_error("Failed to write bytes");
    const int count = static_cast<int>(value.size());
    int sent = writeInt(count);
    if (count >= 1) {
        sendAll(value.data(), static_cast<uint64_t>(count));
        sent += count;
    }
    return sent;
}

// Raw bytes without a count, so the reader must know the length by other means. All of len is
// sent, while the returned number stops at INT_MAX.
int CustomDataStream::write(const void *data, uint64_t len) const {
    sendAll(data, len);
    return static_cast<int>(std::min<uint64_t>(len, INT_MAX));
}

int CustomDataStream::writeBytes(const void *data, uint64_t len) const {
    return write(data, len);
}

// Any nonzero byte counts as true, not just the 1 that writeBoolean() sends.
bool CustomDataStream::readBoolean() const {
    return readUnsignedByte() != 0;
}

int8_t CustomDataStream::readByte() const {
    return static_cast<int8_t>(readUnsignedByte());
}

uint8_t CustomDataStream::readUnsignedByte() const {
    uint8_t value;
    receive(&value, 1);
    return value;
}

int16_t CustomDataStream::readShort() const {
    return static_cast<int16_t>(readUnsignedShort());
}

uint16_t CustomDataStream::readUnsignedShort() const {
    unsigned char bytes[2];
    receive(bytes, sizeof bytes);
    return fromBigEndian<uint16_t>(bytes);
}

char CustomDataStream::readChar() const {
    unsigned char bytes[2];
    receive(bytes, sizeof bytes);
    return static_cast<char>(bytes[1]);
}

int CustomDataStream::readInt() const {
    unsigned char bytes[4];
    receive(bytes, sizeof bytes);
    return static_cast<int>(fromBigEndian<uint32_t>(bytes));
}

long long CustomDataStream::readLong() const {
    unsigned char bytes[8];
    receive(bytes, sizeof bytes);
    return static_cast<long long>(fromBigEndian<uint64_t>(bytes));
}

float CustomDataStream::readFloat() const {
    const auto bits = static_cast<uint32_t>(readInt());
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

double CustomDataStream::readDouble() const {
    const auto bits = static_cast<uint64_t>(readLong());
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The caller can lower the limit with maxBytes but not raise it. When a count is refused it has
// already been taken from the stream and its text has not, so nothing sensible can be read from
// this connection after the exception.
std::string CustomDataStream::readString(int maxBytes) const {
    const int count = readInt();
    // A count of -1 is accepted as an empty string too, although writeString() does not produce
    // it.
    if (count == -1 || count == 0)
        return std::string();
    if (count < -1)
        throw std::length_error("negative string length");
    // Four bytes from a peer must not make us allocate up to 2 GiB.
    if (count > std::min(maxBytes, Limits::maxStringBytes))
        readFailed();
    std::string value(static_cast<size_t>(count), '\0');
    receive(value.data(), static_cast<uint64_t>(count));
    return value;
}

// The buffer must have room for n bytes; unlike the vector form, this one sets no upper limit.
int CustomDataStream::readFully(void *buffer, int n) const {
    if (n < 0)
        readFailed();
    receive(buffer, static_cast<uint64_t>(n));
    return n;
}

int CustomDataStream::readFully(std::vector<unsigned char> &buffer, int n) const {
    if (n < 0 || n > Limits::maxStringBytes)
        readFailed();
    // The old content is replaced even if the read then fails; n = 0 leaves the vector empty.
    buffer.resize(static_cast<size_t>(n));
    receive(buffer.data(), static_cast<uint64_t>(n));
    return n;
}

// All n bytes are read even when the returned number is capped at INT_MAX.
int CustomDataStream::readBytes(void *buffer, uint64_t n) const {
    receive(buffer, n);
    return static_cast<int>(std::min<uint64_t>(n, INT_MAX));
}

// Unlike the readers, a null client gives 0 here and no exception.
int CustomDataStream::skipBytes(int n) const {
    return client == nullptr ? 0 : static_cast<int>(client->skip(n));
}

// Copies of the stream point to the same client, so this ends the connection for all of them.
int CustomDataStream::close() const {
    return client == nullptr ? -1 : client->close();
}
