/*
 * Pins down the return values and the seek position of two byte streams, one over memory and one
 * over a file. Both report the number of bytes moved and advance the seek by it, give 0 at the end
 * of the data, and use negative codes for refused calls. The codes differ: a zero length gives -1
 * from a memory read but -3 from the file stream. The file tests write with one IOUtils and read
 * back with a second one on the same path.
 */
#include "core/bytearrayioutils.h"
#include "core/ioutils.h"

#include <QTemporaryDir>
#include <QTest>
#include <memory>

class TestIoStreams : public QObject {
    Q_OBJECT

private slots:
    void byteArrayReadsInPieces();
    void byteArraySeekBounds_data();
    void byteArraySeekBounds();
    void byteArrayRefusesBadReadsAndWrites();
    void byteArrayKeepsItsOwnCopy();
    void byteArrayDeletedThroughInterface();

    void fileZeroLengthLeavesSeek();
    void fileWriteThenRead();
    void fileSeek();
    void unopenedFile();
    void deleteFile();

private:
    // Shared by the file tests, so each one uses its own file name. The folder is removed when the
    // test object is destroyed.
    QTemporaryDir dir;
};

void TestIoStreams::byteArrayReadsInPieces() {
    ByteArrayIOUtils io(QByteArray("0123456789"));
    char buffer[4];
    QCOMPARE(io.read(buffer, 4), 4);
    QCOMPARE(QByteArray(buffer, 4), QByteArray("0123"));
    QCOMPARE(io.read(buffer, 4), 4);
    // Ten bytes read in fours come out as 4, 4 and 2. The short read is not an error, and the next
    // call gives 0.
    QCOMPARE(io.read(buffer, 4), 2);
    QCOMPARE(QByteArray(buffer, 2), QByteArray("89"));
    QCOMPARE(io.read(buffer, 4), 0);
    QCOMPARE(io.getSeek(), 10LL);
    QCOMPARE(io.getFileSize(), 10LL);
}

void TestIoStreams::byteArraySeekBounds_data() {
    QTest::addColumn<qint64>("position");
    QTest::addColumn<qint64>("result");
    QTest::newRow("start") << 0LL << 0LL;
    QTest::newRow("end") << 10LL << 10LL;
    QTest::newRow("past end") << 11LL << -1LL;
    QTest::newRow("negative") << -1LL << -1LL;
}

void TestIoStreams::byteArraySeekBounds() {
    QFETCH(qint64, position);
    QFETCH(qint64, result);
    ByteArrayIOUtils io(QByteArray("0123456789"));
    // Starting from 3, which no row uses as its target, shows whether a refused seek left the
    // position alone.
    io.setSeek(3);
    QCOMPARE(io.setSeek(position), result);
    QCOMPARE(io.getSeek(), result < 0 ? 3LL : position);
}

void TestIoStreams::byteArrayRefusesBadReadsAndWrites() {
    ByteArrayIOUtils io(QByteArray("abc"));
    char buffer[4];
    QCOMPARE(io.read(nullptr, 2), -1);
    QCOMPARE(io.read(buffer, 0), -1);
    QCOMPARE(io.read(buffer, -1), -1);
    // The memory stream takes no writes: it reports 0 bytes written and neither the seek nor the
    // content changes, as the read below confirms.
    QCOMPARE(io.write("xyz", 3), 0);
    QCOMPARE(io.getSeek(), 0LL);
    QCOMPARE(io.read(buffer, 4), 3);
    QCOMPARE(QByteArray(buffer, 3), QByteArray("abc"));

    // Braces are needed, since round brackets would make this line declare a function.
    ByteArrayIOUtils empty{QByteArray()};
    QCOMPARE(empty.read(buffer, 4), 0);
    QCOMPARE(empty.getFileSize(), 0LL);
}

void TestIoStreams::byteArrayKeepsItsOwnCopy() {
    QByteArray source("shared");
    ByteArrayIOUtils io(source);
    source[0] = 'X';
    char buffer[6];
    QCOMPARE(io.read(buffer, 6), 6);
    QCOMPARE(QByteArray(buffer, 6), QByteArray("shared"));
}

void TestIoStreams::byteArrayDeletedThroughInterface() {
    // The object is destroyed through an IOInter pointer, which is only defined behaviour if
    // IOInter has a virtual destructor.
    std::unique_ptr<IOInter> io = std::make_unique<ByteArrayIOUtils>(QByteArray(1000, 'a'));
    QCOMPARE(io->getFileSize(), 1000LL);
    io.reset();
}

void TestIoStreams::fileZeroLengthLeavesSeek() {
    const QString path = dir.filePath("zero.bin");
    IOUtils io(path, QIODevice::WriteOnly);
    QVERIFY(io.isOpen());
    char buffer[4] = {};
    // The length is judged before the direction or the offset: reading from a write-only file and
    // writing at offset -1 both still give -3.
    QCOMPARE(io.read(buffer, 0), -3);
    QCOMPARE(io.write(buffer, 0), -3);
    QCOMPARE(io.write(buffer, 0, -1), -3);
    QCOMPARE(io.getSeek(), 0LL);
}

void TestIoStreams::fileWriteThenRead() {
    const QString path = dir.filePath("data.bin");
    {
        IOUtils out(path, QIODevice::WriteOnly);
        QCOMPARE(out.getFilePath(), path);
        QCOMPARE(out.write("hello", 5), 5);
        // The second argument is an offset into the buffer, not the file: skipping 2 bytes and
        // taking 5 writes "world" after "hello".
        QCOMPARE(out.write("--world--", 2, 5), 5);
        QCOMPARE(out.getSeek(), 10LL);
        QCOMPARE(out.getFileSize(), 10LL);
        out.close();
        // A second close must do nothing.
        out.close();
        QVERIFY(!out.isOpen());
    }
    IOUtils in(path, QIODevice::ReadOnly);
    char buffer[16];
    QCOMPARE(in.read(buffer, 16), 10);
    QCOMPARE(QByteArray(buffer, 10), QByteArray("helloworld"));
    QCOMPARE(in.read(buffer, 16), 0);
    QCOMPARE(in.getSeek(), 10LL);
}

void TestIoStreams::fileSeek() {
    const QString path = dir.filePath("seek.bin");
    {
        IOUtils out(path, QIODevice::WriteOnly);
        out.write("0123456789", 10);
    }
    IOUtils in(path, QIODevice::ReadOnly);
    QCOMPARE(in.setSeek(6), 6LL);
    char buffer[4];
    QCOMPARE(in.read(buffer, 4), 4);
    QCOMPARE(QByteArray(buffer, 4), QByteArray("6789"));
    QCOMPARE(in.getSeek(), 10LL);
    QCOMPARE(in.setSeek(-1), -1LL);
    QCOMPARE(in.getSeek(), 10LL);
}

void TestIoStreams::unopenedFile() {
    // The parent folder does not exist, so opening fails. The object can still be used: calls
    // return -1, and close() is harmless.
    IOUtils io(dir.filePath("missing/none.bin"), QIODevice::ReadOnly);
    QVERIFY(!io.isOpen());
    char buffer[4];
    QCOMPARE(io.read(buffer, 4), -1);
    QCOMPARE(io.write(buffer, 4), -1);
    QCOMPARE(io.setSeek(0), -1LL);
    io.close();
}

void TestIoStreams::deleteFile() {
    const QString path = dir.filePath("partial.bin");
    IOUtils io(path, QIODevice::WriteOnly);
    io.write("part", 4);
    QVERIFY(QFile::exists(path));
    QVERIFY(io.deleteFile());
    QVERIFY(!QFile::exists(path));
    // Deleting also ends the use of the stream, so a late write is refused.
    QCOMPARE(io.write("more", 4), -1);
}

QTEST_APPLESS_MAIN(TestIoStreams)
#include "tst_iostreams.moc"
