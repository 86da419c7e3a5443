/*
 * Tests the frame writer by comparing its buffer with expected bytes and by reading frames back
 * with DataDec. The put calls append to the payload behind a 12-byte header, and a value that does
 * not fit is left out whole without moving the index. The header's length field is filled in by
 * getData(), so the tests call it before they look at that field. Several writers are told a
 * capacity below the real size of the buffer, so that a write too far shows up as a changed byte.
 */
#include "core/datadec.h"
#include "core/dataenc.h"

#include <QTest>
#include <memory>

namespace {

// Copies the bytes, so a later write to the buffer does not change what was taken.
QByteArray frameBytes(const signed char *buffer, int len) {
    return QByteArray(reinterpret_cast<const char *>(buffer), len);
}

} // namespace

class TestDataEnc : public QObject {
    Q_OBJECT

private slots:
    void exampleFrame();
    void emptyText();
    void skippedTextLeavesRoomForLaterValues();
    void valueFitsOnlyWhole_data();
    void valueFitsOnlyWhole();
    void headerFieldsOnShortBuffers();
    void nullBufferWritesNothing();
    void bindingKeepsReceivedHeader();
    void setDataIndexStaysInsideBuffer();
    void resetKeepsHeader();
    void byteCmdTouchesByteZeroOnly();
    void qstringIsUtf8();
};

void TestDataEnc::exampleFrame() {
    signed char buffer[64];
    DataEnc enc(buffer, sizeof buffer);
    enc.setCmd(1001).setCount(0).putInt(5856).putString(std::string("abc")).putByte(1);
    // 12 header bytes, int 4, text count 4, "abc" 3 and one byte. The length field holds 12, as it
    // counts the payload alone.
    QCOMPARE(enc.getDataLen(), 24);
    QCOMPARE(frameBytes(enc.getData(), enc.getDataLen()), QByteArray::fromHex("000003e9"
                                                                              "00000000"
                                                                              "0000000c"
                                                                              "000016e0"
                                                                              "00000003"
                                                                              "616263"
                                                                              "01"));
    QCOMPARE(DataEnc::headerSize(), 12);
}

void TestDataEnc::emptyText() {
    signed char buffer[32];
    DataEnc enc(buffer, sizeof buffer);
    // An empty text is written as a count of zero and nothing more, 12 + 4 = 16 bytes. The reader
    // returns null for it, so it looks the same as a text that is absent.
    enc.setCmd(7).setCount(0).putString(std::string());
    QCOMPARE(enc.getDataLen(), 16);
    QCOMPARE(frameBytes(enc.getData() + 12, 4), QByteArray(4, '\0'));

    DataDec dec(buffer, enc.getDataLen());
    std::unique_ptr<char[]> text(dec.getStr());
    QVERIFY(!text);
}

void TestDataEnc::skippedTextLeavesRoomForLaterValues() {
    // Room for the header and two ints. After the first int 4 bytes are left, while "hello" needs
    // 4 + 5 = 9. It is dropped with its count, and the next int takes bytes 16 to 19.
    signed char buffer[20];
    DataEnc enc(buffer, sizeof buffer);
    enc.putInt(1);
    QCOMPARE(enc.getDataLen(), 16);
    enc.putString(std::string("hello"));
    QCOMPARE(enc.getDataLen(), 16);
    enc.putInt(0x01020304);
    QCOMPARE(enc.getDataLen(), 20);
    QCOMPARE(frameBytes(buffer + 16, 4), QByteArray::fromHex("01020304"));
}

void TestDataEnc::valueFitsOnlyWhole_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("size");
    QTest::newRow("int") << "int" << 4;
    QTest::newRow("long") << "long" << 8;
    QTest::newRow("byte") << "byte" << 1;
    QTest::newRow("bool") << "bool" << 1;
    // A text needs its 4-byte count as well as its 3 bytes.
    QTest::newRow("text abc") << "text" << 7;
}

void TestDataEnc::valueFitsOnlyWhole() {
    QFETCH(QString, kind);
    QFETCH(int, size);
    // The values are chosen so that the last byte written is not zero, which tells it from the
    // zero-filled buffer.
    auto put = [&kind](DataEnc &enc) {
        if (kind == "int")
            enc.putInt(-1);
        else if (kind == "long")
            enc.putLong(-1);
        else if (kind == "byte")
            enc.putByte(-1);
        else if (kind == "bool")
            enc.putBool(true);
        else
            enc.putString(std::string("abc"));
    };
    // One byte short: nothing written, not even a part.
    std::vector<signed char> shortBuffer(static_cast<size_t>(12 + size), 0);
    // The buffer has the full size and only the stated capacity is one less, so a stray last byte
    // would land in memory the test can inspect.
    DataEnc tooSmall(shortBuffer.data(), 12 + size - 1);
    put(tooSmall);
    QCOMPARE(tooSmall.getDataLen(), 12);
    QCOMPARE(shortBuffer.back(), static_cast<signed char>(0));
    QCOMPARE(shortBuffer[12], static_cast<signed char>(0));
    // Exactly enough: written.
    std::vector<signed char> exact(static_cast<size_t>(12 + size), 0);
    DataEnc fits(exact.data(), 12 + size);
    put(fits);
    QCOMPARE(fits.getDataLen(), 12 + size);
    QVERIFY(exact.back() != 0);
}

void TestDataEnc::headerFieldsOnShortBuffers() {
    signed char buffer[12];
    std::fill(std::begin(buffer), std::end(buffer), 0x55);
    // Three bytes hold no whole header field, so even getData() must not write a length.
    DataEnc three(buffer, 3);
    three.setCmd(-1).setCount(-1).getData();
    QCOMPARE(frameBytes(buffer, 12), QByteArray(12, '\x55'));
    // The command fits into bytes 0 to 3. The count would need byte 7, which lies outside the
    // capacity.
    DataEnc seven(buffer, 7);
    seven.setCmd(0).setCount(0).getData();
    QCOMPARE(frameBytes(buffer, 12), QByteArray::fromHex("000000005555555555555555"));
    // The count now fits into bytes 4 to 7, but the length would need byte 11 and stays unwritten.
    DataEnc eleven(buffer, 11);
    eleven.setCount(0).getData();
    QCOMPARE(frameBytes(buffer, 12), QByteArray::fromHex("000000000000000055555555"));
}

void TestDataEnc::nullBufferWritesNothing() {
    // The capacity of 100 would admit these writes, so the null pointer has to be checked for
    // itself.
    DataEnc enc(nullptr, 100);
    enc.setCmd(1).setByteCmd(1).setCount(1).putInt(1).putLong(1).putByte(1).putBool(true);
    enc.putString(std::string("x"));
    enc.setDataIndex(50);
    QCOMPARE(enc.getData(), nullptr);
    QCOMPARE(enc.encData(), nullptr);
    QCOMPARE(enc.getBuffer(), nullptr);
}

void TestDataEnc::bindingKeepsReceivedHeader() {
    // The TCP port answers in the buffer of the frame it is still reading.
    signed char buffer[32];
    DataEnc first(buffer, sizeof buffer);
    first.setCmd(1106).setCount(3).putInt(9);
    first.getData();
    DataEnc answer(buffer, sizeof buffer);
    // Binding clears nothing and setCmd() replaces the first four bytes only, so count and length
    // are still those of the first frame. Calling getData() on this writer would store the length
    // of its own empty payload.
    answer.setCmd(1107);
    DataDec dec(buffer, sizeof buffer);
    QCOMPARE(dec.getCmd(), 1107);
    QCOMPARE(dec.getCount(), 3);
    QCOMPARE(dec.getLength(), 4);
}

void TestDataEnc::setDataIndexStaysInsideBuffer() {
    std::vector<signed char> buffer(64, 0);
    // The writer may use 40 of the 64 bytes; byte 40 is the first one beyond its limit.
    DataEnc enc(buffer.data(), 40);
    // The index counts payload bytes: 20 gives 12 + 20 = 32 in all. Further down, 1000 is cut to
    // the capacity of 40, and -5 is raised to an empty payload.
    enc.setDataIndex(20);
    QCOMPARE(enc.getDataLen(), 32);
    DataDec dec(enc.getData(), enc.getDataLen());
    QCOMPARE(dec.getLength(), 20);
    // A count past the buffer would make encData() scramble bytes it does not own.
    enc.setDataIndex(1000);
    QCOMPARE(enc.getDataLen(), 40);
    enc.encData();
    QCOMPARE(buffer[40], static_cast<signed char>(0));
    enc.setDataIndex(-5);
    QCOMPARE(enc.getDataLen(), 12);
}

void TestDataEnc::resetKeepsHeader() {
    signed char buffer[32];
    DataEnc enc(buffer, sizeof buffer);
    enc.setCmd(1101).setCount(2).putLong(5);
    enc.getData();
    enc.reset();
    QCOMPARE(enc.getDataLen(), 12);
    enc.putInt(6);
    DataDec dec(enc.getData(), enc.getDataLen());
    QCOMPARE(dec.getCmd(), 1101);
    QCOMPARE(dec.getCount(), 2);
    // The long is gone from the length as well: 4 for the new int, not 8 + 4.
    QCOMPARE(dec.getLength(), 4);
    QCOMPARE(dec.getInt(), 6);
}

void TestDataEnc::byteCmdTouchesByteZeroOnly() {
    signed char buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), 0x33);
    DataEnc enc(buffer, sizeof buffer);
    enc.setByteCmd(1);
    enc.getData();
    // Byte 0 is the command byte, bytes 1 to 7 keep the filler, and the last four are the empty
    // payload's length from getData().
    QCOMPARE(frameBytes(buffer, 12), QByteArray::fromHex("013333333333333300000000"));
    DataDec dec(buffer, 12);
    QCOMPARE(dec.getByteCmd(), 1);
    // As an unsigned byte, -56 is 256 - 56 = 200.
    buffer[0] = -56;
    QCOMPARE(dec.getByteCmd(), 200);
}

void TestDataEnc::qstringIsUtf8() {
    signed char buffer[64];
    DataEnc enc(buffer, sizeof buffer);
    const QString text = QStringLiteral("通过Quillmar发送");
    enc.putString(text);
    const QByteArray utf8 = text.toUtf8();
    // The text count is in bytes, not characters: four Chinese characters of 3 bytes and 8 letters
    // make 20, though the QString has 12 characters.
    QCOMPARE(enc.getDataLen(), 12 + 4 + static_cast<int>(utf8.size()));
    DataDec dec(enc.getData(), enc.getDataLen());
    std::unique_ptr<char[]> back(dec.getStr());
    QVERIFY(back);
    QCOMPARE(QString::fromUtf8(back.get()), text);
}

QTEST_APPLESS_MAIN(TestDataEnc)
#include "tst_dataenc.moc"
