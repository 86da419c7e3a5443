/*
 * Pins down the conversions between integers and big-endian signed bytes, and the bounds of the
 * array copy. The data rows give fixed byte patterns for reading, while the round trips write a
 * value and read it back at a non-zero offset. Fixed patterns are needed next to the round trips,
 * because a writer and a reader that shared a wrong byte order would still agree with each other.
 */
#include "core/byteutils.h"

#include <QTest>
#include <climits>

class TestByteUtils : public QObject {
    Q_OBJECT

private slots:
    void signedValues_data();
    void signedValues();
    void intRoundTrip_data();
    void intRoundTrip();
    void longRoundTrip();
    void shortIsBigEndian();
    void copyIgnoresEmptyLengths();
};

void TestByteUtils::signedValues_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<long long>("expected");
    // Read as unsigned this is 65534; taking the top bit as the sign gives 65534 - 65536 = -2.
    QTest::newRow("short FF FE") << QByteArray::fromHex("fffe") << -2LL;
    QTest::newRow("short 80 00") << QByteArray::fromHex("8000") << -32768LL;
    QTest::newRow("int 80 00 00 00") << QByteArray::fromHex("80000000") << static_cast<long long>(INT_MIN);
    QTest::newRow("int FF FF FF FF") << QByteArray::fromHex("ffffffff") << -1LL;
    // 0x16 * 256 + 0xE0 = 5632 + 224 = 5856. The E0 byte is negative as a signed char: combined by
    // OR without masking, it would set all higher bits and give -32.
    QTest::newRow("int 00 00 16 E0") << QByteArray::fromHex("000016e0") << 5856LL;
    QTest::newRow("long 80..00") << QByteArray::fromHex("8000000000000000") << LLONG_MIN;
    // The set bit is number 32, which is lost if the bytes are shifted as 32-bit values.
    QTest::newRow("long 00..01 00 00 00 00") << QByteArray::fromHex("0000000100000000") << 4294967296LL;
}

void TestByteUtils::signedValues() {
    QFETCH(QByteArray, bytes);
    QFETCH(long long, expected);
    // Read at an offset, so that the offset is honoured.
    QByteArray padded = QByteArray(3, '\x55') + bytes;
    auto *p = reinterpret_cast<signed char *>(padded.data());
    // The length of the pattern selects the reader: 2 bytes for short, 4 for int, and the
    // remaining rows have 8 for long long.
    switch (bytes.size()) {
    case 2:
        QCOMPARE(static_cast<long long>(ByteUtils::bytesToShort(p, 3)), expected);
        break;
    case 4:
        QCOMPARE(static_cast<long long>(ByteUtils::bytesToInt(p, 3)), expected);
        break;
    default:
        QCOMPARE(ByteUtils::bytesToLong(p, 3), expected);
    }
}

void TestByteUtils::intRoundTrip_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("1101") << 1101 << QByteArray::fromHex("0000044d");
    QTest::newRow("-2") << -2 << QByteArray::fromHex("fffffffe");
    QTest::newRow("min") << INT_MIN << QByteArray::fromHex("80000000");
    QTest::newRow("max") << INT_MAX << QByteArray::fromHex("7fffffff");
}

void TestByteUtils::intRoundTrip() {
    QFETCH(int, value);
    QFETCH(QByteArray, bytes);
    // The nines are guards: the value belongs in bytes 2 to 5, so bytes 1 and 6 must keep theirs.
    signed char buffer[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    ByteUtils::intToBytes(value, buffer, 2);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(buffer) + 2, 4), bytes);
    QCOMPARE(buffer[1], static_cast<signed char>(9));
    QCOMPARE(buffer[6], static_cast<signed char>(9));
    QCOMPARE(ByteUtils::bytesToInt(buffer, 2), value);
}

void TestByteUtils::longRoundTrip() {
    signed char buffer[9] = {};
    for (const long long value : {0LL, -1LL, LLONG_MIN, LLONG_MAX, 0x0102030405060708LL}) {
        ByteUtils::longToBytes(value, buffer, 1);
        QCOMPARE(ByteUtils::bytesToLong(buffer, 1), value);
    }
    // Eight different bytes show the order in the buffer, which the loop above cannot.
    ByteUtils::longToBytes(0x0102030405060708LL, buffer, 1);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(buffer) + 1, 8), QByteArray::fromHex("0102030405060708"));
}

void TestByteUtils::shortIsBigEndian() {
    signed char buffer[2] = {};
    ByteUtils::shortToBytes(126, buffer);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(buffer), 2), QByteArray::fromHex("007e"));
    ByteUtils::shortToBytes(-2, buffer);
    QCOMPARE(ByteUtils::bytesToShort(buffer, 0), static_cast<short>(-2));
}

void TestByteUtils::copyIgnoresEmptyLengths() {
    const signed char src[4] = {1, 2, 3, 4};
    signed char dst[6] = {};
    ByteUtils::ByteArrCopy(src, 0, dst, 0, 0);
    // A negative length must copy nothing, rather than turn into a huge unsigned size.
    ByteUtils::ByteArrCopy(src, 0, dst, 0, -5);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(dst), 6), QByteArray(6, '\0'));
    // Takes src[1] to src[3], which are 2, 3 and 4, to dst[2] to dst[4]; the bytes on both sides
    // stay zero.
    ByteUtils::ByteArrCopy(src, 1, dst, 2, 3);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(dst), 6), QByteArray::fromHex("000002030400"));
}

QTEST_APPLESS_MAIN(TestByteUtils)
#include "tst_byteutils.moc"
