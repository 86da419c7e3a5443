#pragma once

// Big-endian conversions between integers and byte buffers. No bounds checks:
// callers pass buffers that hold the bytes.
class ByteUtils {
public:
    ByteUtils() = delete;

    static void shortToBytes(short value, signed char *buffer);
    static short bytesToShort(const signed char *buffer, int offset);
    static void intToBytes(int value, signed char *buffer, int offset);
    static int bytesToInt(const signed char *buffer, int offset);
    static void longToBytes(long long value, signed char *buffer, int offset);
    static long long bytesToLong(const signed char *buffer, int offset);
    // Copies len bytes; does nothing for len <= 0.
    static void ByteArrCopy(const signed char *src, int srcOffset, signed char *dst, int dstOffset, int len);
};
