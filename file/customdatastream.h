#pragma once

#include "core/limits.h"

#include <cstdint>
#include <string>
#include <vector>

class TCPClient;

// Typed big-endian reader and writer straight on a connected TCPClient, with no
// buffering of its own. It does not own the connection (copies share it); a
// failed write throws std::runtime_error("Failed to write bytes"), a failed or
// short read std::runtime_error("Failed to read bytes").
class CustomDataStream {
public:
    explicit CustomDataStream(TCPClient *client);

    int writeBoolean(bool value) const;
    int writeByte(signed char value) const;
    int writeUnsignedByte(unsigned char value) const;
    int writeShort(short value) const;
    int writeUnsignedShort(unsigned short value) const;
    int writeChar(char value) const;
    int writeInt(int value) const;
    int writeLong(long long value) const;
    int writeFloat(float value) const;
    int writeDouble(double value) const;
    int writeString(const std::string &value) const;
    int write(const void *data, uint64_t len) const;
    int writeBytes(const void *data, uint64_t len) const;

    bool readBoolean() const;
    int8_t readByte() const;
    uint8_t readUnsignedByte() const;
    int16_t readShort() const;
    uint16_t readUnsignedShort() const;
    char readChar() const;
    int readInt() const;
    long long readLong() const;
    float readFloat() const;
    double readDouble() const;
    // A count above maxBytes (never above Limits::maxStringBytes) is refused
    // before anything is allocated; a count below -1 throws std::length_error.
    std::string readString(int maxBytes = Limits::maxStringBytes) const;
    int readFully(void *buffer, int n) const;
    // Resizes the vector to n first; n above Limits::maxStringBytes is refused.
    int readFully(std::vector<unsigned char> &buffer, int n) const;
    int readBytes(void *buffer, uint64_t n) const;

    int skipBytes(int n) const;
    // The only way a stream ends its connection.
    int close() const;

    TCPClient *getClient() const { return client; }

private:
    void sendAll(const void *data, uint64_t len) const;
    void receive(void *buffer, uint64_t n) const;

    TCPClient *client;
};
