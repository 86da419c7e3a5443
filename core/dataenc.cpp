/*
 * Builds a frame in place: the set methods for the header write at fixed offsets, while the put
 * methods append at dataLen, which starts at 12 to leave room for the header. getData() or
 * encData() completes the frame by storing the payload length at offset 8. encData() must come
 * last, because values put afterwards would stand unscrambled in a scrambled frame.
 */
#include "core/dataenc.h"

#include "buildvalues.h"
#include "core/byteutils.h"

#include <QByteArray>
#include <algorithm>
#include <cstring>

DataEnc::DataEnc(signed char *buffer, int capacity)
    : buffer(buffer), capacity(buffer == nullptr ? 0 : std::max(capacity, 0)) {}

DataEnc &DataEnc::setCmd(int cmd) {
    if (capacity >= 4)
        ByteUtils::intToBytes(cmd, buffer, 0);
    return *this;
}

DataEnc &DataEnc::setByteCmd(signed char code) {
    if (capacity >= 1)
        buffer[0] = code;
    return *this;
}

DataEnc &DataEnc::setCount(int count) {
    if (capacity >= 8)
        ByteUtils::intToBytes(count, buffer, 4);
    return *this;
}

DataEnc &DataEnc::putInt(int value) {
    // A skipped value leaves no gap and no error: the next one that fits takes its place, and only
    // an unchanged getDataLen() shows it.
    if (fits(4)) {
        ByteUtils::intToBytes(value, buffer, dataLen);
        dataLen += 4;
    }
    return *this;
}

DataEnc &DataEnc::putLong(long long value) {
    if (fits(8)) {
        ByteUtils::longToBytes(value, buffer, dataLen);
        dataLen += 8;
    }
    return *this;
}

DataEnc &DataEnc::putByte(signed char value) {
    if (fits(1))
        buffer[dataLen++] = value;
    return *this;
}

DataEnc &DataEnc::putBool(bool value) {
    return putByte(value ? 1 : 0);
}

DataEnc &DataEnc::putString(const std::string &value) {
    return putText(value.data(), static_cast<long long>(value.size()));
}

DataEnc &DataEnc::putString(const QString &value) {
    // The UTF-8 bytes go straight into the frame, without a second copy.
    const QByteArray utf8 = value.toUtf8();
    return putText(utf8.constData(), static_cast<long long>(utf8.size()));
}

DataEnc &DataEnc::putText(const char *bytes, long long n) {
    // Written whole or not at all; a later, smaller value may still fit.
    if (!fits(4 + n))
        return *this;
    // The text "hello" at dataLen 12 stores the count 5, then 5 bytes, and moves dataLen to 21. An
    // empty text is the count 0 alone.
    ByteUtils::intToBytes(static_cast<int>(n), buffer, dataLen);
    if (n > 0)
        std::memcpy(buffer + dataLen + 4, bytes, static_cast<size_t>(n));
    dataLen += 4 + static_cast<int>(n);
    return *this;
}

void DataEnc::setDataIndex(int n) {
    // Never past the buffer: getData()/encData() touch bytes up to dataLen.
    dataLen = 12 + std::clamp(n, 0, std::max(capacity - 12, 0));
}

void DataEnc::writeLength() {
    if (capacity >= 12)
        ByteUtils::intToBytes(dataLen - 12, buffer, 8);
}

signed char *DataEnc::getData() {
    writeLength();
    return buffer;
}

signed char *DataEnc::encData() {
    // A second pass would scramble the bytes again, and one decAllData() could not undo that.
    if (scrambled)
        return buffer;
    writeLength();
    constexpr unsigned char k = BuildValues::scrambleKey;
    // dataLen is 12 even when the capacity is smaller, hence the cap.
    const int end = std::min(dataLen, capacity);
    for (int i = 0; i < end; ++i) {
        const auto b = static_cast<unsigned char>(buffer[i]);
        // decAllData() undoes the two steps in reverse order. A byte 0 wraps to 255 before the
        // XOR, and adding 1 there wraps it back to 0.
        buffer[i] = static_cast<signed char>(static_cast<unsigned char>(b - 1) ^ k);
    }
    scrambled = true;
    return buffer;
}
