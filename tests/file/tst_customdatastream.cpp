/*
 * Checks the big-endian wire format of CustomDataStream over a loopback connection, with the
 * stream on one end and plain bytes on the other. Tests of writing let the stream send and compare
 * what arrives at the far end; tests of reading feed bytes from there first and then let the
 * stream decode them. Failures surface as exceptions, whose text readFailure hands back for
 * comparison. Other tests cover size limits, a peer that goes away, copies that share a
 * connection, and reading and writing at the same time from two threads.
 */
#include "file/customdatastream.h"

#include "core/tcpclient.h"
#include "support/blockingcall.h"
#include "support/loopbacksockets.h"

#include <QTest>
#include <functional>
#include <stdexcept>
#include <thread>

using LoopbackSockets::Pair;

namespace {

// One connection with the stream on our side and the raw far side.
struct StreamPair {
    StreamPair() : client(pair.client), stream(&client) {}
    // Tests that close the connection themselves come through here a second time, so closing has
    // to bear repetition.
    ~StreamPair() { client.close(); }
    QByteArray sent(int n) { return LoopbackSockets::receive(pair.peer, n, 2000); }
    bool feed(const QByteArray &bytes) { return LoopbackSockets::sendAll(pair.peer, bytes); }

    // The order of these three members matters: client is built from the pair's descriptor and
    // stream from the address of client, and members are initialised in the order of declaration.
    Pair pair;
    TCPClient client;
    CustomDataStream stream;
};

// An empty result means that nothing was thrown. std::length_error is no std::runtime_error and
// passes through, which is why the negative count has a check of its own.
QString readFailure(const std::function<void()> &read) {
    try {
        read();
    } catch (const std::runtime_error &e) {
        return QString::fromStdString(e.what());
    }
    return QString();
}

} // namespace

class TestCustomDataStream : public QObject {
    Q_OBJECT

private slots:
    void wireBytes_data();
    void wireBytes();
    void readsBack_data();
    void readsBack();
    void emptyStringCounts_data();
    void emptyStringCounts();
    void negativeCountIsLengthError();
    void stringWithZeroByte();
    void stringLimit_data();
    void stringLimit();
    void peerClosesMidValue_data();
    void peerClosesMidValue();
    void readFullyVector();
    void readFullyRefusesBadCounts();
    void writeToGonePeerThrows();
    void skipAndClose();
    void readerAndWriterOnOneStream();
};

// The call column selects the branch in wireBytes, and result is the byte count that the write
// must return.
void TestCustomDataStream::wireBytes_data() {
    QTest::addColumn<QString>("call");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("result");
    QTest::newRow("int -2") << "int -2" << QByteArray::fromHex("fffffffe") << 4;
    QTest::newRow("int 1101") << "int 1101" << QByteArray::fromHex("0000044d") << 4;
    QTest::newRow("char 0x41") << "char 41" << QByteArray::fromHex("0041") << 2;
    // The value is widened to two bytes with its sign: 0xC8 is -56 in eight bits, which is ffc8 in
    // sixteen, while 0x41 gets a zero byte in front.
    QTest::newRow("char 0xC8") << "char c8" << QByteArray::fromHex("ffc8") << 2;
    // One row for two calls: 01 for true and 00 for false. The branch takes 1 off the sum of the
    // two results, so 1 stands for one byte each.
    QTest::newRow("boolean") << "bool" << QByteArray::fromHex("0100") << 1;
    QTest::newRow("byte -1") << "byte" << QByteArray::fromHex("ff") << 1;
    QTest::newRow("short -2") << "short" << QByteArray::fromHex("fffe") << 2;
    QTest::newRow("unsigned short") << "ushort" << QByteArray::fromHex("fffe") << 2;
    // 4294967298 is 2 to the 32nd plus 2, so the two halves differ and an exchange of them would
    // be noticed.
    QTest::newRow("long") << "long" << QByteArray::fromHex("0000000100000002") << 8;
    QTest::newRow("float 1.0") << "float" << QByteArray::fromHex("3f800000") << 4;
    // -2.5 is -1.25 times 2: the sign bit and the exponent 1024 make c00, and the fraction .25
    // makes the following 4.
    QTest::newRow("double -2.5") << "double" << QByteArray::fromHex("c004000000000000") << 8;
    QTest::newRow("empty string") << "string empty" << QByteArray::fromHex("00000000") << 4;
    // A string is a four-byte count and then its bytes without a terminator, so abc takes 4 + 3 =
    // 7.
    QTest::newRow("string abc") << "string abc" << QByteArray::fromHex("00000003616263") << 7;
    QTest::newRow("raw bytes") << "write" << QByteArray("raw") << 3;
}

void TestCustomDataStream::wireBytes() {
    QFETCH(QString, call);
    QFETCH(QByteArray, bytes);
    QFETCH(int, result);
    StreamPair s;
    // The const reference also pins down that the write methods can be called on a const stream.
    const CustomDataStream &out = s.stream;
    int n = 0;
    if (call == "int -2")
        n = out.writeInt(-2);
    else if (call == "int 1101")
        n = out.writeInt(1101);
    else if (call == "char 41")
        n = out.writeChar(0x41);
    else if (call == "char c8")
        n = out.writeChar(static_cast<char>(0xC8));
    else if (call == "bool")
        n = out.writeBoolean(true) + out.writeBoolean(false) - 1;
    else if (call == "byte")
        n = out.writeByte(-1);
    else if (call == "short")
        n = out.writeShort(-2);
    else if (call == "ushort")
        n = out.writeUnsignedShort(0xFFFE);
    else if (call == "long")
        n = out.writeLong(4294967298LL);
    else if (call == "float")
        n = out.writeFloat(1.0f);
    else if (call == "double")
        n = out.writeDouble(-2.5);
    else if (call == "string empty")
        n = out.writeString(std::string());
    else if (call == "string abc")
        n = out.writeString("abc");
    else
        n = out.write("raw", 3);
    QCOMPARE(n, result);
    QCOMPARE(s.sent(static_cast<int>(bytes.size())), bytes);
    // Nothing more than the value's bytes.
    QCOMPARE(LoopbackSockets::receive(s.pair.peer, 1, 50), QByteArray());
}

void TestCustomDataStream::readsBack_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("value");
    QTest::newRow("int -2") << QByteArray::fromHex("fffffffe") << "int"
                            << "-2";
    QTest::newRow("int 1101") << QByteArray::fromHex("0000044d") << "int"
                              << "1101";
    // Only the low byte counts: the leading FF is the sign filling that writeChar puts there, and
    // C8 is 200 when taken as unsigned.
    QTest::newRow("char FF C8") << QByteArray::fromHex("ffc8") << "char"
                                << "200";
    QTest::newRow("boolean any non-zero") << QByteArray::fromHex("07") << "bool"
                                          << "true";
    QTest::newRow("boolean zero") << QByteArray::fromHex("00") << "bool"
                                  << "false";
    // The same byte 80 is used for the signed and the unsigned reader, -128 against 128; 8001 does
    // this for the shorts, -32767 against 32769.
    QTest::newRow("byte") << QByteArray::fromHex("80") << "byte"
                          << "-128";
    QTest::newRow("unsigned byte") << QByteArray::fromHex("80") << "ubyte"
                                   << "128";
    QTest::newRow("short") << QByteArray::fromHex("8001") << "short"
                           << "-32767";
    QTest::newRow("unsigned short") << QByteArray::fromHex("8001") << "ushort"
                                    << "32769";
    QTest::newRow("long") << QByteArray::fromHex("fffffffffffffffe") << "long"
                          << "-2";
    QTest::newRow("float") << QByteArray::fromHex("3f800000") << "float"
                           << "1";
    QTest::newRow("double") << QByteArray::fromHex("c004000000000000") << "double"
                            << "-2.5";
    QTest::newRow("string") << QByteArray::fromHex("00000003616263") << "string"
                            << "abc";
}

void TestCustomDataStream::readsBack() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, kind);
    QFETCH(QString, value);
    StreamPair s;
    // A marker behind the value shows that exactly its bytes were consumed.
    QVERIFY(s.feed(bytes + QByteArray::fromHex("5a")));
    const CustomDataStream &in = s.stream;
    QString got;
    if (kind == "int")
        got = QString::number(in.readInt());
    else if (kind == "char")
        got = QString::number(static_cast<unsigned char>(in.readChar()));
    else if (kind == "bool")
        got = in.readBoolean() ? "true" : "false";
    else if (kind == "byte")
        got = QString::number(in.readByte());
    else if (kind == "ubyte")
        got = QString::number(in.readUnsignedByte());
    else if (kind == "short")
        got = QString::number(in.readShort());
    else if (kind == "ushort")
        got = QString::number(in.readUnsignedShort());
    else if (kind == "long")
        got = QString::number(in.readLong());
    else if (kind == "float")
        got = QString::number(in.readFloat());
    else if (kind == "double")
        got = QString::number(in.readDouble());
    else
        got = QString::fromStdString(in.readString());
    QCOMPARE(got, value);
    // Too few bytes consumed would leave part of the value here, and too many would have swallowed
    // the marker.
    QCOMPARE(in.readUnsignedByte(), static_cast<uint8_t>(0x5a));
}

void TestCustomDataStream::emptyStringCounts_data() {
    QTest::addColumn<QByteArray>("count");
    QTest::newRow("zero") << QByteArray::fromHex("00000000");
    // A count of -1 is read as an empty string just like 0, with no body behind it. Other negative
    // counts are errors.
    QTest::newRow("minus one") << QByteArray::fromHex("ffffffff");
}

void TestCustomDataStream::emptyStringCounts() {
    QFETCH(QByteArray, count);
    StreamPair s;
    QVERIFY(s.feed(count + QByteArray::fromHex("0000044d")));
    QCOMPARE(s.stream.readString(), std::string());
    // 0000044d is 1101. Reading it intact shows that only the four bytes of the count were taken.
    QCOMPARE(s.stream.readInt(), 1101);
}

void TestCustomDataStream::negativeCountIsLengthError() {
    StreamPair s;
    // A count of -2, followed by an int of 42 that must still be readable after the exception.
    QVERIFY(s.feed(QByteArray::fromHex("fffffffe"
                                       "0000002a")));
    QVERIFY_THROWS_EXCEPTION(std::length_error, s.stream.readString());
    // The count was consumed; the connection goes on.
    QCOMPARE(s.stream.readInt(), 42);
}

void TestCustomDataStream::stringWithZeroByte() {
    StreamPair s;
    // The length is given because a std::string made from the plain literal would end at the first
    // zero byte and hold only the a.
    const std::string text("a\0b\0", 4);
    QCOMPARE(s.stream.writeString(text), 8);
    const QByteArray wire = s.sent(8);
    QCOMPARE(wire, QByteArray::fromHex("0000000461006200"));
    // The bytes that the stream wrote itself are sent back to it, so writer and reader are held to
    // the same format.
    QVERIFY(s.feed(wire));
    const std::string back = s.stream.readString();
    QCOMPARE(back.size(), size_t{4});
    QVERIFY(back == text);
}

void TestCustomDataStream::stringLimit_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("refused");
    QTest::newRow("default limit, just above")
        << Limits::maxStringBytes + 1 << Limits::maxStringBytes << true;
    QTest::newRow("near 2 GiB") << 0x7FFFFFFF << Limits::maxStringBytes << true;
    QTest::newRow("caller's smaller limit") << 11 << 10 << true;
    QTest::newRow("at the caller's limit") << 10 << 10 << false;
    // The smaller of the caller's limit and Limits::maxStringBytes applies, so a large argument
    // does not widen the bound.
    QTest::newRow("caller cannot raise the limit") << Limits::maxStringBytes + 1 << 0x7FFFFFFF << true;
}

void TestCustomDataStream::stringLimit() {
    QFETCH(int, count);
    QFETCH(int, limit);
    QFETCH(bool, refused);
    StreamPair s;
    // The count is put together by hand, highest byte first: the shifts are 24, 16, 8 and 0, so 10
    // becomes 00 00 00 0a.
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((static_cast<unsigned>(count) >> (24 - 8 * i)) & 0xFF);
    if (!refused)
        bytes += QByteArray(count, 'q');
    QVERIFY(s.feed(bytes));
    // The peer keeps the connection open: a refused count must not wait for
    // (or allocate) the body.
    const CustomDataStream *stream = &s.stream;
    BlockingCall<QString> call(
        [stream, limit] { return readFailure([stream, limit] { stream->readString(limit); }); });
    const bool ended = call.finishesWithin(3000);
    // Closing the far end makes a read that is still waiting fail. The call can then end before
    // the failed check below leaves this function and destroys the stream it uses.
    if (!ended)
        s.pair.closePeer();
    QVERIFY(ended);
    QCOMPARE(call.result(), refused ? QStringLiteral("Failed to read bytes") : QString());
}

// Each row feeds less than its kind needs. The string body row announces 10 bytes (0a) and
// delivers 2.
void TestCustomDataStream::peerClosesMidValue_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("kind");
    QTest::newRow("int") << QByteArray::fromHex("0000") << "int";
    QTest::newRow("long") << QByteArray::fromHex("00000000") << "long";
    QTest::newRow("string count") << QByteArray::fromHex("00") << "string";
    QTest::newRow("string body") << QByteArray::fromHex("0000000a6162") << "string";
    QTest::newRow("nothing at all") << QByteArray() << "bool";
    QTest::newRow("readFully") << QByteArray("abc") << "fully";
}

void TestCustomDataStream::peerClosesMidValue() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, kind);
    StreamPair s;
    QVERIFY(s.feed(bytes));
    // What was fed before the close is still delivered, so the reader gets the partial value first
    // and then meets the end of the connection.
    s.pair.closePeer();
    const CustomDataStream &in = s.stream;
    const QString failure = readFailure([&] {
        char buffer[8];
        if (kind == "int")
            in.readInt();
        else if (kind == "long")
            in.readLong();
        else if (kind == "string")
            in.readString();
        else if (kind == "bool")
            in.readBoolean();
        else
            in.readFully(buffer, 8);
    });
    QCOMPARE(failure, QStringLiteral("Failed to read bytes"));
}

void TestCustomDataStream::readFullyVector() {
    StreamPair s;
    QVERIFY(s.feed("0123456789"));
    std::vector<unsigned char> buffer(2, 0xEE);
    // The vector is resized to the requested count: it starts with 2 bytes and holds 6 afterwards.
    QCOMPARE(s.stream.readFully(buffer, 6), 6);
    QCOMPARE(buffer.size(), size_t{6});
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(buffer.data()), 6), QByteArray("012345"));
    char rest[4];
    QCOMPARE(s.stream.readBytes(rest, 4), 4);
    QCOMPARE(QByteArray(rest, 4), QByteArray("6789"));
    // Nothing is left to read and the peer stays open, so a count of 0 has to return without
    // touching the connection.
    QCOMPARE(s.stream.readFully(rest, 0), 0);
}

void TestCustomDataStream::readFullyRefusesBadCounts() {
    StreamPair s;
    std::vector<unsigned char> buffer;
    // No bytes are fed in this test, so a bad count has to be refused before any reading, and
    // before the vector is resized, as the check for an empty buffer shows.
    QCOMPARE(readFailure([&] { s.stream.readFully(buffer, -1); }), QStringLiteral("Failed to read bytes"));
    QCOMPARE(readFailure([&] { s.stream.readFully(buffer, Limits::maxStringBytes + 1); }),
             QStringLiteral("Failed to read bytes"));
    QVERIFY(buffer.empty());
    char raw[4];
    QCOMPARE(readFailure([&] { s.stream.readFully(raw, -4); }), QStringLiteral("Failed to read bytes"));
}

void TestCustomDataStream::writeToGonePeerThrows() {
    StreamPair s;
    s.pair.closePeer();
    const QByteArray chunk(65536, 'c');
    QString failure;
    // The first writes after the peer has gone can still succeed, because the system only buffers
    // them. The loop repeats until one fails, with about 13 MB in all as its bound.
    for (int i = 0; i < 200 && failure.isEmpty(); ++i) {
        try {
            s.stream.writeInt(static_cast<int>(chunk.size()));
            s.stream.write(chunk.constData(), static_cast<uint64_t>(chunk.size()));
        } catch (const std::runtime_error &e) {
            failure = QString::fromStdString(e.what());
        }
    }
    QCOMPARE(failure, QStringLiteral("Failed to write bytes"));

    // A second stream over the same client: once the client is closed, a write through it throws
    // as well.
    CustomDataStream closed(&s.client);
    s.client.close();
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, closed.writeBoolean(true));
}

void TestCustomDataStream::skipAndClose() {
    StreamPair s;
    QVERIFY(s.feed("skipped!"));
    // A copy refers to the same connection, not to one of its own. Seven bytes skipped through it
    // leave the exclamation mark for the original.
    const CustomDataStream copy = s.stream;
    QCOMPARE(copy.skipBytes(7), 7);
    QCOMPARE(s.stream.readUnsignedByte(), static_cast<uint8_t>('!'));
    QCOMPARE(copy.close(), 0);
    QVERIFY(LoopbackSockets::seesClose(s.pair.peer, 2000));
    // The connection was already closed through the copy, so this close reports -1. Skipping on it
    // gives 0 instead of throwing.
    QCOMPARE(s.stream.close(), -1);
    QCOMPARE(s.stream.skipBytes(3), 0);
}

void TestCustomDataStream::readerAndWriterOnOneStream() {
    // The sender writes chunks while its cancel listener reads cancel requests.
    StreamPair s;
    constexpr int chunks = 64;
    const QByteArray chunk(65536, 'k');
    // Sends 4 MiB in 64 chunks while this thread drains them, and ends with -2 where the next
    // length would stand.
    std::thread writer([&] {
        for (int i = 0; i < chunks; ++i) {
            s.stream.writeInt(static_cast<int>(chunk.size()));
            s.stream.write(chunk.constData(), static_cast<uint64_t>(chunk.size()));
        }
        s.stream.writeInt(-2);
    });
    std::string cancel;
    // Waits in a read on the same stream while the writer is busy, so a lock shared by both
    // directions could hold the two up.
    std::thread reader([&] { cancel = s.stream.readString(); });
    QVERIFY(s.feed(QByteArray::fromHex("00000005") + "id-42"));
    int received = 0;
    for (;;) {
        const QByteArray count = LoopbackSockets::receive(s.pair.peer, 4, 5000);
        QCOMPARE(count.size(), 4);
        // Without the casts to unsigned char a byte above 7f would spread its sign over the higher
        // bits. 00 01 00 00 gives 65536, ff ff ff fe gives -2.
        const int n = static_cast<int>(
            (static_cast<unsigned char>(count[0]) << 24) | (static_cast<unsigned char>(count[1]) << 16) |
            (static_cast<unsigned char>(count[2]) << 8) | static_cast<unsigned char>(count[3]));
        if (n == -2)
            break;
        QCOMPARE(n, 65536);
        QVERIFY(LoopbackSockets::receive(s.pair.peer, n, 5000) == chunk);
        ++received;
    }
    // Both threads are joined before cancel is compared, since the reader thread writes it without
    // a lock.
    writer.join();
    reader.join();
    QCOMPARE(received, chunks);
    QCOMPARE(cancel, std::string("id-42"));
}

// No application object is created; these tests use plain threads and blocking sockets and need no
// event loop.
QTEST_APPLESS_MAIN(TestCustomDataStream)
#include "tst_customdatastream.moc"
