#pragma once

#include <QString>
#include <string>

// Writes one frame (12-byte header cmd/count/length, then the payload values)
// into a buffer that the caller owns. A value that does not fit is skipped
// whole; the writer never allocates.
class DataEnc {
public:
    DataEnc(signed char *buffer, int capacity);

    static int headerSize() { return 12; }

    DataEnc &setCmd(int cmd);
    // Legacy chunk frames: the chunk code in byte 0 alone.
    DataEnc &setByteCmd(signed char code);
    DataEnc &setCount(int count);

    DataEnc &putInt(int value);
    DataEnc &putLong(long long value);
    DataEnc &putByte(signed char value);
    DataEnc &putBool(bool value);
    DataEnc &putString(const std::string &value);
    DataEnc &putString(const QString &value);

    int getDataLen() const { return dataLen; }
    // After n payload bytes were written straight behind the header.
    void setDataIndex(int n);
    void reset() { dataLen = 12; }

    // Writes length and returns the buffer unscrambled (TCP, single instance).
    signed char *getData();
    // Writes length and scrambles the frame for UDP, once.
    signed char *encData();
    signed char *getBuffer() const { return buffer; }

private:
    bool fits(long long bytes) const { return dataLen + bytes <= capacity; }
    DataEnc &putText(const char *bytes, long long n);
    void writeLength();

    signed char *buffer;
    int dataLen = 12;
    int capacity;
    bool scrambled = false;
};
