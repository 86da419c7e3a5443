/*
 * Tests the frame reader against hand-written bytes and against frames made by DataEnc. A frame is
 * a 12-byte header of command, count and payload length, four big-endian bytes each, followed by
 * the payload that the get calls consume in order. One group of tests covers short buffers and
 * false lengths, where reads must give zeros or null instead of leaving the data. The other covers
 * the scrambling, which encData() and decAllData() apply in place, so the plain bytes are copied
 * before a frame is scrambled.
 */
#include "buildvalues.h"
#include "core/byteutils.h"
#include "core/datadec.h"
#include "core/dataenc.h"

#include <QTest>
#include <climits>
#include <memory>
#include <vector>

namespace {

using Buffer = std::vector<signed char>;

Buffer fromHex(const char *hex) {
    const QByteArray bytes = QByteArray::fromHex(hex);
    return Buffer(bytes.begin(), bytes.end());
}

// A frame header with the given length, then payload.
Buffer frame(int length, const QByteArray &payload) {
    // Command and count stay zero. The length is stored as given and not taken from the payload,
    // so a test can build a header that contradicts its data.
    Buffer b(12, 0);
    ByteUtils::intToBytes(length, b.data(), 8);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// The expected byte, worked out apart from DataEnc: subtract one, then XOR with the key. The inner
// cast wraps the subtraction to a byte, so 0x00 becomes 0xff before the XOR.
unsigned char scrambled(unsigned char b) {
    return static_cast<unsigned char>(static_cast<unsigned char>(b - 1) ^ BuildValues::scrambleKey);
}

} // namespace

class TestDataDec : public QObject {
    Q_OBJECT

private slots:
    void readsExampleFrame();
    void headerOfShortBuffers();
    void readsPastTheEnd_data();
    void readsPastTheEnd();
    void optionalTrailingLong();
    void textCountBeyondData_data();
    void textCountBeyondData();
    void textWithZeroBytes();
    void setDataRebinds();

    void scrambleRoundTrip_data();
    void scrambleRoundTrip();
    void scrambleIsTheByteFormula();
    void encDataScramblesOnce();
    void partialDatagramHeaderOnly();
    void partialDatagramPayload();
    void negativeLengthUnscramblesHeaderOnly();
};

void TestDataDec::readsExampleFrame() {
    // Command 0x3e9 = 1001, count 0, length 12. The payload is the int 0x16e0 = 5856, a text count
    // of 3 with "abc", and one byte: 4 + 4 + 3 + 1 = 12.
    Buffer b = fromHex("000003e9000000000000000c000016e000000003616263"
                       "01");
    DataDec dec(b.data(), static_cast<int>(b.size()));
    QCOMPARE(dec.getCmd(), 1001);
    QCOMPARE(dec.getCount(), 0);
    QCOMPARE(dec.getLength(), 12);
    QCOMPARE(dec.getInt(), 5856);
    // The text comes back as an array that the caller has to delete, hence the unique_ptr. It ends
    // in a zero that is not part of the frame.
    std::unique_ptr<char[]> text(dec.getStr());
    QVERIFY(text);
    QCOMPARE(QByteArray(text.get()), QByteArray("abc"));
    QCOMPARE(dec.getByte(), 1);
    QCOMPARE(dec.getInt(), 0);
}

// Each header field is readable only once its last byte has arrived: the command byte from size 1,
// the command from 4, the count from 8 and the length from 12. The sizes 3, 7 and 11 are each one
// byte short of the next field, which must then read as 0.
void TestDataDec::headerOfShortBuffers() {
    Buffer b = fromHex("ff000001000000020000000300");
    DataDec dec(b.data(), 0);
    QCOMPARE(dec.getByteCmd(), 0);
    dec.setData(b.data(), 3);
    // The command byte is read as unsigned, so 0xff is 255 and not -1.
    QCOMPARE(dec.getByteCmd(), 255);
    QCOMPARE(dec.getCmd(), 0);
    dec.setData(b.data(), 7);
    // 0xff000001 as a signed int is -0x00ffffff, which is -16777215.
    QCOMPARE(dec.getCmd(), -16777215);
    QCOMPARE(dec.getCount(), 0);
    dec.setData(b.data(), 11);
    QCOMPARE(dec.getCount(), 2);
    QCOMPARE(dec.getLength(), 0);
    dec.setData(b.data(), 12);
    QCOMPARE(dec.getLength(), 3);
}

void TestDataDec::readsPastTheEnd_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("size");
    QTest::newRow("int") << "int" << 4;
    QTest::newRow("long") << "long" << 8;
    QTest::newRow("byte") << "byte" << 1;
    QTest::newRow("bool") << "bool" << 1;
    QTest::newRow("text count") << "text" << 4;
}

void TestDataDec::readsPastTheEnd() {
    QFETCH(QString, kind);
    QFETCH(int, size);
    // Three payload bytes that none of the values can be read from whole,
    // except a byte; after it, the reader is past the end.
    Buffer b = frame(3, QByteArray::fromHex("070809"));
    DataDec dec(b.data(), static_cast<int>(b.size()));
    // These three reads use up the payload, so that what follows starts exactly at the end.
    dec.getByte();
    dec.getByte();
    dec.getByte();
    if (kind == "int")
        QCOMPARE(dec.getInt(), 0);
    else if (kind == "long")
        QCOMPARE(dec.getLong(), 0LL);
    else if (kind == "byte")
        QCOMPARE(dec.getByte(), 0);
    else if (kind == "bool")
        QCOMPARE(dec.getBool(), false);
    else
        QVERIFY(!std::unique_ptr<char[]>(dec.getStr()));
    Q_UNUSED(size);
    // Every later read of the frame yields zeros too.
    QCOMPARE(dec.getInt(), 0);
    QCOMPARE(dec.getByte(), 0);

    // A value only partly present is not read from the bytes that are there.
    Buffer partial = frame(3, QByteArray::fromHex("010203"));
    DataDec pdec(partial.data(), static_cast<int>(partial.size()));
    // Only values longer than three bytes can be cut off here; a byte or a bool would be whole, so
    // those rows leave early.
    if (kind == "int")
        QCOMPARE(pdec.getInt(), 0);
    else if (kind == "long")
        QCOMPARE(pdec.getLong(), 0LL);
    else if (kind == "text")
        QVERIFY(!std::unique_ptr<char[]>(pdec.getStr()));
    else
        return;
    // The index moved by the value's size: nothing is left to read.
    QCOMPARE(pdec.getByte(), 0);
}

void TestDataDec::optionalTrailingLong() {
    Buffer b = frame(4, QByteArray::fromHex("00000007"));
    DataDec dec(b.data(), static_cast<int>(b.size()));
    // Four bytes are too few for a long, so the default is returned. Unlike getLong(), this call
    // leaves the index where it was, and the next getInt() still finds the 7.
    QCOMPARE(dec.getLongDefualt(-1), -1LL);
    QCOMPARE(dec.getInt(), 7);
    QCOMPARE(dec.getInt(), 0);
    QCOMPARE(dec.getLongDefualt(-1), -1LL);

    Buffer full = frame(8, QByteArray::fromHex("0000000100000002"));
    DataDec fdec(full.data(), static_cast<int>(full.size()));
    // 0x0000000100000002 is 4294967296 + 2. Here the value is really consumed, so nothing is left
    // for getByte().
    QCOMPARE(fdec.getLongDefualt(-1), 4294967298LL);
    QCOMPARE(fdec.getByte(), 0);
}

void TestDataDec::textCountBeyondData_data() {
    QTest::addColumn<int>("count");
    QTest::newRow("100 with 50 left") << 100;
    // Adding this count to a read position would overflow an int, so a bounds check of the form
    // position + count would not catch it.
    QTest::newRow("just below 2^31") << INT_MAX;
    QTest::newRow("zero") << 0;
    QTest::newRow("negative") << -5;
    QTest::newRow("int min") << INT_MIN;
}

void TestDataDec::textCountBeyondData() {
    QFETCH(int, count);
    QByteArray payload(4, '\0');
    ByteUtils::intToBytes(count, reinterpret_cast<signed char *>(payload.data()), 0);
    // Behind the count come the int 42 and 46 filler bytes, 50 bytes in all: fewer than the 100 of
    // the first row.
    payload += QByteArray::fromHex("0000002a") + QByteArray(46, 'x');
    Buffer b = frame(static_cast<int>(payload.size()), payload);
    DataDec dec(b.data(), static_cast<int>(b.size()));
    QVERIFY(!std::unique_ptr<char[]>(dec.getStr()));
    // Only the count was consumed: the next value is read behind it.
    QCOMPARE(dec.getInt(), 42);
}

void TestDataDec::textWithZeroBytes() {
    Buffer b = frame(9, QByteArray::fromHex("0000000561006263ff"));
    DataDec dec(b.data(), static_cast<int>(b.size()));
    std::unique_ptr<char[]> text(dec.getStr());
    QVERIFY(text);
    // The count decides the length, not the first zero byte. The sixth byte compared is the
    // terminator added behind the five bytes of text.
    QCOMPARE(QByteArray(text.get(), 6), QByteArray::fromHex("61006263ff00"));
}

void TestDataDec::setDataRebinds() {
    Buffer a = frame(4, QByteArray::fromHex("00000001"));
    Buffer b = frame(4, QByteArray::fromHex("00000002"));
    DataDec dec(a.data(), static_cast<int>(a.size()));
    QCOMPARE(dec.getInt(), 1);
    dec.setData(b.data(), static_cast<int>(b.size()));
    QCOMPARE(dec.getInt(), 2);
    // reset() goes back to the start of the payload in the buffer bound last, so the 2 is read
    // again and not the 1 of the first buffer.
    dec.reset();
    QCOMPARE(dec.getInt(), 2);
}

void TestDataDec::scrambleRoundTrip_data() {
    QTest::addColumn<int>("cmd");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("capacity");
    QTest::newRow("header only") << 1003 << QByteArray() << 12;
    QTest::newRow("short text") << 1004 << QByteArray("hello") << 2048;
    // The text contains a zero byte, which is why it is compared by length further down and not as
    // a C string.
    QTest::newRow("all byte values") << 1005 << [] {
        QByteArray all;
        for (int i = 0; i < 256; ++i)
            all.append(static_cast<char>(i));
        return all;
    }() << 2048;
    // Header 12, int 4, text count 4, text 2027 and the final byte 1 add up to exactly 2048.
    QTest::newRow("text filling the frame") << 1004 << QByteArray(2048 - 12 - 4 - 5, 'z') << 2048;
}

void TestDataDec::scrambleRoundTrip() {
    QFETCH(int, cmd);
    QFETCH(QByteArray, text);
    QFETCH(int, capacity);
    Buffer buffer(static_cast<size_t>(capacity));
    DataEnc enc(buffer.data(), capacity);
    enc.setCmd(cmd).setCount(0);
    if (!text.isEmpty())
        enc.putInt(-7).putString(text.toStdString()).putByte(1);
    // getData() also puts the length into the header, so it has to come before the copy. The copy
    // is needed because encData() changes the same buffer.
    const QByteArray plain(reinterpret_cast<const char *>(enc.getData()), enc.getDataLen());
    enc.encData();
    QVERIFY(QByteArray(reinterpret_cast<const char *>(buffer.data()), enc.getDataLen()) != plain);

    DataDec dec(buffer.data(), enc.getDataLen());
    dec.decAllData();
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(buffer.data()), enc.getDataLen()), plain);
    QCOMPARE(dec.getCmd(), cmd);
    if (!text.isEmpty()) {
        QCOMPARE(dec.getInt(), -7);
        std::unique_ptr<char[]> back(dec.getStr());
        QCOMPARE(QByteArray(back.get(), static_cast<qsizetype>(text.size())), text);
        QCOMPARE(dec.getByte(), 1);
    }
}

// Compares single bytes with the formula, since a round trip would also pass if both directions
// were wrong in the same way. The command 0x000100ff lies in the buffer as 00 01 00 ff, which
// covers the wrap at zero and the highest byte value.
void TestDataDec::scrambleIsTheByteFormula() {
    signed char buffer[13];
    DataEnc enc(buffer, sizeof buffer);
    enc.setCmd(0x000100ff).setCount(0).putByte(0);
    enc.encData();
    QCOMPARE(static_cast<unsigned char>(buffer[0]), scrambled(0x00));
    QCOMPARE(static_cast<unsigned char>(buffer[1]), scrambled(0x01));
    QCOMPARE(static_cast<unsigned char>(buffer[3]), scrambled(0xff));
    QCOMPARE(static_cast<unsigned char>(buffer[11]), scrambled(0x01)); // length 1
    QCOMPARE(static_cast<unsigned char>(buffer[12]), scrambled(0x00));
}

void TestDataDec::encDataScramblesOnce() {
    signed char once[32];
    signed char twice[32];
    DataEnc a(once, sizeof once);
    a.setCmd(1002).setCount(0).putInt(4573);
    a.encData();
    DataEnc b(twice, sizeof twice);
    b.setCmd(1002).setCount(0).putInt(4573);
    b.encData();
    // The second call must change nothing: scrambling twice would leave a frame that one
    // decAllData() cannot restore. The 16 bytes compared are the header and one int.
    b.encData();
    QCOMPARE(QByteArray(reinterpret_cast<char *>(twice), 16), QByteArray(reinterpret_cast<char *>(once), 16));
    // A writer bound anew over the same buffer scrambles its own frame again.
    DataEnc again(once, sizeof once);
    again.setCmd(1002).setCount(0).putInt(4573);
    again.encData();
    DataDec dec(once, again.getDataLen());
    dec.decAllData();
    QCOMPARE(dec.getInt(), 4573);
}

void TestDataDec::partialDatagramHeaderOnly() {
    Buffer buffer(64);
    DataEnc enc(buffer.data(), 64);
    enc.setCmd(1001).setCount(0).putInt(1).putInt(2);
    const QByteArray plain(reinterpret_cast<const char *>(enc.getData()), enc.getDataLen());
    enc.encData();
    const QByteArray sent(reinterpret_cast<const char *>(buffer.data()), enc.getDataLen());

    // Only 8 of the 20 bytes count as received: command and count are there, the length is not and
    // must read as 0.
    DataDec dec(buffer.data(), 8);
    dec.decAllData();
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(buffer.data()), 8), plain.left(8));
    // Bytes that did not arrive are left alone.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(buffer.data()) + 8, 12), sent.mid(8, 12));
    QCOMPARE(dec.getCmd(), 1001);
    QCOMPARE(dec.getLength(), 0);
}

void TestDataDec::partialDatagramPayload() {
    // The header claims 1000 payload bytes, 40 bytes arrived in all.
    Buffer buffer(1012, 0);
    DataEnc enc(buffer.data(), 1012);
    enc.setCmd(1004).setCount(0);
    for (int i = 0; i < 250; ++i)
        enc.putInt(i);
    // 12 header bytes and 250 ints of 4 bytes make 1012.
    QCOMPARE(enc.getDataLen(), 1012);
    const QByteArray plain(reinterpret_cast<const char *>(enc.getData()), 1012);
    enc.encData();
    const QByteArray sent(reinterpret_cast<const char *>(buffer.data()), 1012);

    DataDec dec(buffer.data(), 40);
    dec.decAllData();
    QCOMPARE(dec.getLength(), 1000);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(buffer.data()), 40), plain.left(40));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(buffer.data()) + 40, 972), sent.mid(40));
    // 40 - 12 = 28 bytes of payload arrived, which is seven ints. The eighth was sent as 7 and
    // must read as 0, although its scrambled bytes still lie in the buffer.
    for (int i = 0; i < 7; ++i)
        QCOMPARE(dec.getInt(), i);
    QCOMPARE(dec.getInt(), 0);
}

void TestDataDec::negativeLengthUnscramblesHeaderOnly() {
    Buffer buffer = frame(-1, QByteArray(8, '\x11'));
    // Only the header is scrambled, by hand; the payload stays plain. With a length of -1
    // decAllData() has to stop after 12 bytes, or the 0x11 bytes would change.
    for (int i = 0; i < 12; ++i)
        buffer[static_cast<size_t>(i)] =
            static_cast<signed char>(scrambled(static_cast<unsigned char>(buffer[static_cast<size_t>(i)])));
    DataDec dec(buffer.data(), static_cast<int>(buffer.size()));
    dec.decAllData();
    QCOMPARE(dec.getLength(), -1);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(buffer.data()) + 12, 8), QByteArray(8, '\x11'));
}

QTEST_APPLESS_MAIN(TestDataDec)
#include "tst_datadec.moc"
