// Thumbnails: fit within the box keeping the aspect ratio (smaller pictures
// enlarged), EXIF orientation applied, large photos decoded, pictures that
// claim vast sizes refused without decoding, non-pictures refused, decodes
// that find no room in their budget refused and every share given back.
#include "app/web/thumbnailutil.h"
#include "support/pictureheads.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returns the path on success and an empty string when saving fails, so callers check isEmpty(). A
// null format lets QImage::save choose the encoder from the file's extension; a named one
// overrides it, so that name and contents can disagree.
QString writeImage(const QString &path, const QSize &size, const char *format,
                   const QColor &colour = Qt::red) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image.save(path, format) ? path : QString();
}

// Left half red, right half blue: shows where the stored left edge ends up.
QByteArray halvesJpeg(const QSize &size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width() / 2; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Quality 95 keeps the compressed colours close to pure red and blue, so the thresholds in
    // isRed() still tell the halves apart.
    image.save(&buffer, "jpg", 95);
    return bytes;
}

// An APP1 Exif segment with one IFD entry: the orientation tag.
QByteArray exifOrientation(quint16 orientation) {
    // TIFF head: "MM" for big-endian, the number 42 (the '*') and the offset 8 of the first IFD,
    // right after this head. The explicit lengths are needed because the literals hold zero bytes,
    // where a plain C string would end.
    QByteArray tiff("MM\0*\0\0\0\x08", 8);
    tiff += QByteArray("\0\x01", 2);                   // one entry
    tiff += QByteArray("\x01\x12\0\x03\0\0\0\x01", 8); // 0x0112, SHORT, count 1
    // A SHORT sits at the front of the entry's four-byte value field, high byte first, and two
    // zero bytes fill the rest: orientation 6 becomes 00 06 00 00.
    tiff += char(orientation >> 8);
    tiff += char(orientation & 0xFF);
    tiff += QByteArray(2, '\0');
    tiff += QByteArray(4, '\0'); // no next IFD
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xFF\xE1", 2);
    // A JPEG segment length counts its own two bytes but not the marker. The payload is 6 + 26 =
    // 32 bytes, so 34 is written.
    const quint16 length = quint16(payload.size() + 2);
    segment += char(length >> 8);
    segment += char(length & 0xFF);
    return segment + payload;
}

// An icon file whose one entry is the PNG given: its directory says 256x256
// whatever size the PNG is.
QByteArray iconAround(const QByteArray &png) {
    // Icon head: a reserved zero, type 1 and a count of one entry, all 16-bit little-endian. In
    // the entry a width or height byte of 0 stands for 256.
    QByteArray icon("\0\0\x01\0\x01\0", 6);
    icon += QByteArray("\0\0\0\0\x01\0\x20\0", 8); // 256x256, one plane, 32 bits
    char words[8];
    qToLittleEndian(quint32(png.size()), words);
    // The picture starts right behind the 6-byte head and the single 16-byte entry, at offset 22.
    qToLittleEndian(quint32(6 + 16), words + 4);
    return icon + QByteArray(words, 8) + png;
}

QByteArray pngOf(const QSize &size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return bytes;
}

// A 24-bit BMP of width by height stored top-down (negative height in its
// head): the top half red, the bottom half blue.
QByteArray topDownBmp(int width, int height) {
    // BMP rows are padded to a multiple of four bytes: a width of 400 needs 1200 and no padding, a
    // width of 5 needs 15 and is rounded up to 16.
    const int rowBytes = (width * 3 + 3) / 4 * 4;
    // 14 bytes of file head and 40 of info head. Fields not set below stay zero, among them the
    // compression field, where zero means uncompressed.
    QByteArray head(54, '\0');
    char *at = head.data();
    at[0] = 'B';
    at[1] = 'M';
    qToLittleEndian(quint32(54 + rowBytes * height), at + 2);
    qToLittleEndian(quint32(54), at + 10);
    qToLittleEndian(quint32(40), at + 14);
    qToLittleEndian(qint32(width), at + 18);
    // A negative height says that the first stored row is the top one. A reader that ignored the
    // sign would show the picture upside down.
    qToLittleEndian(qint32(-height), at + 22);
    qToLittleEndian(quint16(1), at + 26);
    qToLittleEndian(quint16(24), at + 28);
    QByteArray rows;
    for (int y = 0; y < height; ++y) {
        // BMP stores a pixel as blue, green, red, so 00 00 FF is red. With a height of 200, rows 0
        // to 99 are red and 100 to 199 blue.
        const QByteArray pixel = y < height / 2 ? QByteArray("\0\0\xFF", 3) : QByteArray("\xFF\0\0", 3);
        rows += pixel.repeated(width) + QByteArray(rowBytes - width * 3, '\0');
    }
    return head + rows;
}

// A short write counts as a failure too. The file is closed when the function returns, before a
// caller asks for the thumbnail.
bool writeBytes(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Wide margins instead of exact values, because JPEG compression and scaling shift colours a
// little. Green is not looked at.
bool isRed(QRgb pixel) {
    return qRed(pixel) > 200 && qBlue(pixel) < 60;
}

} // namespace

// One temporary folder serves the whole run and goes with the object. Tests share it, so a new
// test needs file names of its own; "missing.jpg" in particular must never be created.
class TestThumbnailUtil : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void isImageFile_data();
    void isImageFile();
    void fitsTheBox_data();
    void fitsTheBox();
    void unscaledWithMinusOne();
    void topDownBmpUpright();
    void formatFromContents();
    void unreadableGivesNull_data();
    void unreadableGivesNull();
    void vastClaimedSizeRefused();
    void pipeRefusedWithoutWaiting_data();
    void pipeRefusedWithoutWaiting();
    void largePhotoDecoded_data();
    void largePhotoDecoded();
    void orientationApplied_data();
    void orientationApplied();
    void decodeWaitsForBudget_data();
    void decodeWaitsForBudget();

private:
    QTemporaryDir dir;
};

void TestThumbnailUtil::initTestCase() {
    // When this fails, Qt Test runs none of the other tests, so they can rely on the folder.
    QVERIFY(dir.isValid());
}

// Nothing is created under these paths: the verdict has to come from the name alone, in either
// letter case.
void TestThumbnailUtil::isImageFile_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("jpg") << "/p/a.jpg" << true;
    QTest::newRow("upper-case JPEG") << "/p/a.JPEG" << true;
    QTest::newRow("png") << "/p/a.png" << true;
    QTest::newRow("bmp") << "/p/a.bmp" << true;
    QTest::newRow("gif") << "/p/a.Gif" << true;
    QTest::newRow("text") << "/p/a.txt" << false;
    QTest::newRow("last dot counts") << "/p/a.jpg.txt" << false;
    QTest::newRow("no dot") << "/p/jpg" << false;
    QTest::newRow("dot in a folder only") << "/p.jpg/a" << false;
    QTest::newRow("empty") << "" << false;
}

void TestThumbnailUtil::isImageFile() {
    QFETCH(QString, path);
    QFETCH(bool, accepted);
    // The leading :: is needed: inside the class the plain name means this test slot, not the
    // function under test.
    QCOMPARE(::isImageFile(path), accepted);
}

// The smaller of the two scale factors wins: 4000x3000 in a 200x200 box gives 0.05 by width and
// about 0.067 by height, hence 200x150. For 60x30 the factor is above one, 200 / 60, hence
// 200x100.
void TestThumbnailUtil::fitsTheBox_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("4000x3000 photo") << "photo.jpg" << QSize(4000, 3000) << QSize(200, 150);
    QTest::newRow("portrait photo") << "portrait.jpeg" << QSize(3000, 4000) << QSize(150, 200);
    QTest::newRow("small png enlarged") << "small.png" << QSize(100, 50) << QSize(200, 100);
    QTest::newRow("small jpg enlarged") << "small.jpg" << QSize(60, 30) << QSize(200, 100);
    QTest::newRow("exact square bmp") << "square.bmp" << QSize(200, 200) << QSize(200, 200);
    QTest::newRow("wide png") << "wide.png" << QSize(1000, 10) << QSize(200, 2);
}

void TestThumbnailUtil::fitsTheBox() {
    QFETCH(QString, name);
    QFETCH(QSize, size);
    QFETCH(QSize, expected);
    const QString path = dir.filePath(name);
    QVERIFY(!writeImage(path, size, nullptr).isEmpty());
    const QImage thumbnail = ThumbnailUtil::getThumnail(path, 200, 200);
    QCOMPARE(thumbnail.size(), expected);
    // The size alone would also match a blank picture, so the centre pixel has to carry the
    // source's colour.
    QVERIFY(isRed(thumbnail.pixel(expected.width() / 2, expected.height() / 2)));
}

void TestThumbnailUtil::unscaledWithMinusOne() {
    const QString path = writeImage(dir.filePath("full.png"), QSize(640, 480), "png");
    // With -1 for both sides there is no box, and the stored size comes back.
    QCOMPARE(ThumbnailUtil::getThumnail(path, -1, -1).size(), QSize(640, 480));
}

void TestThumbnailUtil::topDownBmpUpright() {
    const QString path = dir.filePath("top-down.bmp");
    QVERIFY(writeBytes(path, topDownBmp(400, 200)));
    const QImage thumbnail = ThumbnailUtil::getThumnail(path, 200, 200);
    QCOMPARE(thumbnail.size(), QSize(200, 100));
    // 400x200 shrinks to 200x100, so y = 10 lies in the top half and y = 90 in the bottom half. A
    // flipped picture would fail both checks.
    QVERIFY(isRed(thumbnail.pixel(100, 10)));
    QVERIFY(!isRed(thumbnail.pixel(100, 90)));
}

void TestThumbnailUtil::formatFromContents() {
    // A PNG saved under a ".jpg" name is still read.
    const QString path = writeImage(dir.filePath("really-png.jpg"), QSize(400, 400), "png");
    QCOMPARE(ThumbnailUtil::getThumnail(path, 200, 200).size(), QSize(200, 200));
}

// A null QByteArray means that no file is written. The icon row claims 256x256, or 256 KiB at four
// bytes a pixel, while the PNG inside takes 2000 x 2000 x 4 = 16 MB.
void TestThumbnailUtil::unreadableGivesNull_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("contents");
    QTest::newRow("missing file") << "missing.jpg" << QByteArray();
    QTest::newRow("garbage") << "garbage.png" << QByteArray("not a picture at all");
    QTest::newRow("picture under another extension") << "photo.txt" << halvesJpeg(QSize(20, 20));
    // Ten bytes end long before the frame header that holds a JPEG's width and height.
    QTest::newRow("truncated head") << "cut.jpg" << halvesJpeg(QSize(20, 20)).left(10);
    // Its decode could not be charged before it starts.
    QTest::newRow("icon hiding the size of its picture")
        << "icon.png" << iconAround(pngOf(QSize(2000, 2000)));
}

void TestThumbnailUtil::unreadableGivesNull() {
    QFETCH(QString, name);
    QFETCH(QByteArray, contents);
    const QString path = dir.filePath(name);
    if (!contents.isNull())
        QVERIFY(writeBytes(path, contents));
    QVERIFY(ThumbnailUtil::getThumnail(path, 200, 200).isNull());
}

void TestThumbnailUtil::vastClaimedSizeRefused() {
    // 100000 x 100000 pixels would need 40 GB; the head alone refuses it.
    const QString path = dir.filePath("bomb.png");
    QVERIFY(writeBytes(path, claimedPng(100000, 100000)));
    QVERIFY(ThumbnailUtil::getThumnail(path, 200, 200).isNull());
}

void TestThumbnailUtil::pipeRefusedWithoutWaiting_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("pipe") << "pipe.jpg";
    QTest::newRow("link to a pipe") << "linked-pipe.jpg";
}

void TestThumbnailUtil::pipeRefusedWithoutWaiting() {
    QFETCH(QString, name);
    // The prefix keeps the pipe and the link to it apart in one folder, and both names still end
    // in ".jpg", so the extension is no ground for refusal.
    const QString pipe = dir.filePath(QStringLiteral("fifo-") + name);
    // Opening a pipe for reading normally blocks until somebody opens it for writing, and nobody
    // does here.
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QString path = pipe;
    if (name.startsWith(QLatin1String("linked"))) {
        path = dir.filePath(name);
        QVERIFY(QFile::link(pipe, path));
    }
    // launch::async forces a thread of its own. A deferred call would not start until get(), and
    // wait_for() could not time it.
    auto thumbnail =
        std::async(std::launch::async, [path] { return ThumbnailUtil::getThumnail(path, 200, 200); });
    const bool answered = thumbnail.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // The future's destructor waits for its thread, so a blocked reader must be released before
    // QVERIFY2 below leaves the function; otherwise the failure would hang the run. O_NONBLOCK
    // keeps this open from blocking in turn: with no reader it fails and returns -1.
    if (!answered) {
        // Release a reader blocked in its open: a writer that opens and closes.
        const int writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    }
    QVERIFY2(answered, "the thumbnail waited for a writer to the pipe");
    QVERIFY(thumbnail.get().isNull());
}

void TestThumbnailUtil::largePhotoDecoded_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("allocationLimitMb");
    // Decoded at full size a 48-megapixel picture takes 183 MiB, more than
    // Qt's default limit of 128: these limits pass only the reduced-size decode.
    QTest::newRow("48-megapixel phone photo") << "phone.jpg" << 32;
    QTest::newRow("48-megapixel png") << "panorama.png" << 64;
}

void TestThumbnailUtil::largePhotoDecoded() {
    QFETCH(QString, name);
    QFETCH(int, allocationLimitMb);
    // Below the pixel cap, so it gets its thumbnail.
    const QString path = writeImage(dir.filePath(name), QSize(8000, 6000), nullptr, QColor(0, 200, 0));
    QVERIFY(!path.isEmpty());
    // The limit is global to the process. It is put back before the first check, because a failing
    // QCOMPARE returns at once and would leave the low limit to later tests.
    const int limit = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(allocationLimitMb);
    const QImage thumbnail = ThumbnailUtil::getThumnail(path, 200, 200);
    QImageReader::setAllocationLimit(limit);
    QCOMPARE(thumbnail.size(), QSize(200, 150));
    // The source is filled with green 200; anything above 150 allows for compression and scaling.
    QVERIFY(qGreen(thumbnail.pixel(100, 75)) > 150);
}

void TestThumbnailUtil::orientationApplied_data() {
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QSize>("expected");
    QTest::addColumn<QPoint>("redAt");
    QTest::addColumn<QPoint>("blueAt");
    // Stored 400x200, red on the left: the tag says how to turn it for display.
    QTest::newRow("1 as stored") << 1 << QSize(200, 100) << QPoint(20, 50) << QPoint(180, 50);
    QTest::newRow("3 half turn") << 3 << QSize(200, 100) << QPoint(180, 50) << QPoint(20, 50);
    // A clockwise quarter turn makes 400x200 into 200x400, which fits the box as 100x200. The
    // stored left edge becomes the top, so red is expected at y = 20 and blue at y = 180.
    QTest::newRow("6 quarter turn clockwise") << 6 << QSize(100, 200) << QPoint(50, 20) << QPoint(50, 180);
    QTest::newRow("8 quarter turn anticlockwise")
        << 8 << QSize(100, 200) << QPoint(50, 180) << QPoint(50, 20);
}

void TestThumbnailUtil::orientationApplied() {
    QFETCH(int, orientation);
    QFETCH(QSize, expected);
    QFETCH(QPoint, redAt);
    QFETCH(QPoint, blueAt);
    const QByteArray jpeg = halvesJpeg(QSize(400, 200));
    QVERIFY(jpeg.startsWith("\xFF\xD8"));
    const QString path = dir.filePath(QStringLiteral("turned%1.jpg").arg(orientation));
    // The Exif segment goes right behind the two-byte start marker checked above, ahead of the
    // segments the encoder wrote.
    QVERIFY(writeBytes(path, jpeg.left(2) + exifOrientation(quint16(orientation)) + jpeg.mid(2)));
    const QImage thumbnail = ThumbnailUtil::getThumnail(path, 200, 200);
    QCOMPARE(thumbnail.size(), expected);
    QVERIFY(isRed(thumbnail.pixel(redAt)));
    QVERIFY(!isRed(thumbnail.pixel(blueAt)));
    // "Not red" would also hold for black, so blue is checked as well.
    QVERIFY(qBlue(thumbnail.pixel(blueAt)) > 200);
}

void TestThumbnailUtil::decodeWaitsForBudget_data() {
    QTest::addColumn<qint64>("heldByOthers");
    QTest::addColumn<bool>("busy");
    // A 400x300 BMP is decoded whole: about 0.5 MB beside 2 MiB of buffers.
    QTest::newRow("room") << qint64(0) << false;
    QTest::newRow("budget taken by others") << qint64(8 * 1024 * 1024) << true;
    // 6 of 8 MiB are held, which leaves 2 MiB. The buffers alone use that up, and the 400 x 300 x
    // 4 = 480,000 bytes of pixels no longer fit.
    QTest::newRow("too little left") << qint64(6 * 1024 * 1024) << true;
}

void TestThumbnailUtil::decodeWaitsForBudget() {
    QFETCH(qint64, heldByOthers);
    QFETCH(bool, busy);
    const QString path = writeImage(dir.filePath("budget.bmp"), QSize(400, 300), nullptr);
    QVERIFY(!path.isEmpty());
    DecodeBudget budget(8 * 1024 * 1024);
    // This share is held until the function ends, so the last check can expect exactly
    // heldByOthers to be in use.
    const DecodeBudget::Place others = budget.take(heldByOthers, DecodeBudget::Clock::now());
    // Starts as the opposite of the expected answer, so makeThumbnail() has to set it in both
    // outcomes for the check to pass.
    bool refused = !busy;
    // The deadline has passed: no waiting, room now or never.
    const QImage thumbnail =
        ThumbnailUtil::makeThumbnail(path, 200, 200, budget, DecodeBudget::Clock::now(), refused);
    QCOMPARE(refused, busy);
    QCOMPARE(thumbnail.isNull(), busy);
    if (!busy)
        QCOMPARE(thumbnail.size(), QSize(200, 150));
    // The decode's share is given back with it.
    QCOMPARE(budget.inUse(), heldByOthers);
}

// The test class is defined in a .cpp with Q_OBJECT, so its moc output has to be included below
// for the program to link.
QTEST_MAIN(TestThumbnailUtil)
#include "tst_thumbnailutil.moc"
