// What a thumbnail decode is charged, per kind of picture: reduced-size reads
// (sequential JPEG, PNG rows) a small share; whole reads (interlaced or
// 16-bit PNG, BMP) the picture and the scaler's copy; a JPEG that is not
// sequential its coefficients besides. The ranges are the measured peaks.
#include "app/web/decodecost.h"
#include "support/pictureheads.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Twelve million pixels. The size is handed to DecodeCost::bytes() beside the contents, which may
// be as short as the two bytes of the BMP rows.
const QSize photoSize(4000, 3000);
// A twentieth of photoSize each way, in the same 4:3 shape, so a reduced read has to hold very
// little of the picture.
const QSize box(200, 150);

// A real JPEG of photoSize, written into memory. A failed write gives an empty array, which
// perKind() turns into a test failure instead of costing an empty file.
QByteArray jpeg(bool progressive) {
    QImage image(photoSize, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(progressive);
    writer.setQuality(90);
    return writer.write(image) ? bytes : QByteArray();
}

} // namespace

// Each row names a file's contents, the format and decoded pixel layout claimed for it, and a
// target size; perKind() writes the contents to disk and checks the charge per pixel against the
// row's range.
class TestDecodeCost : public QObject {
    Q_OBJECT
private slots:
    void perKind_data();
    void perKind();
};

void TestDecodeCost::perKind_data() {
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<int>("decoded");
    QTest::addColumn<QSize>("scaledTo");
    QTest::addColumn<double>("leastPerPixel");
    QTest::addColumn<double>("mostPerPixel");
    const QByteArray sequential = jpeg(false);
    const QByteArray progressive = jpeg(true);
    // Kept as int because the "decoded" column is int; perKind() casts it back to QImage::Format.
    const int rgb = QImage::Format_RGB32;
    QTest::newRow("sequential JPEG reduced") << sequential << QByteArray("jpeg") << rgb << box << 0.0 << 0.5;
    // An invalid target size means no reduction: the same bytes as the row above now cost the full
    // four bytes of an RGB32 pixel.
    QTest::newRow("sequential JPEG whole")
        << sequential << QByteArray("jpeg") << rgb << QSize() << 4.0 << 4.5;
    // Qt writes 4:2:0: a sample and a half per pixel, two bytes each.
    QTest::newRow("progressive JPEG keeps its coefficients")
        << progressive << QByteArray("jpeg") << rgb << box << 3.0 << 3.5;
    // One scan per component: the decoder keeps every coefficient until the
    // last scan, as for a progressive JPEG. 4:4:4, three samples per pixel.
    const QByteArray fullSampling("\x11\x11\x11", 3);
    // Three samples of two bytes make the 6.0. The frame type is the baseline one, so the charge
    // cannot rest on that marker alone: the way the scans are split decides.
    QTest::newRow("baseline JPEG scanned component by component keeps its coefficients")
        << claimedJpeg(4000, 3000, 0xC0, fullSampling, 1) << QByteArray("jpeg") << rgb << box << 6.0 << 6.5;
    // Sampling 2x2, 1x1, 1x1 gives one luma sample and two quarter chroma samples per pixel: 1.5
    // samples of two bytes, hence 3.0.
    QTest::newRow("extended sequential JPEG scanned in two scans")
        << claimedJpeg(4000, 3000, 0xC1, QByteArray("\x22\x11\x11", 3), 2) << QByteArray("jpeg") << rgb << box
        << 3.0 << 3.5;
    // Differs from the component by component row in the last argument alone, yet falls from 6
    // bytes per pixel to under 0.5: with all three components in one scan no coefficients need to
    // be kept.
    QTest::newRow("baseline JPEG in one interleaved scan")
        << claimedJpeg(4000, 3000, 0xC0, fullSampling, 3) << QByteArray("jpeg") << rgb << box << 0.0 << 0.5;
    // No sampling can be read here, so the charge expected is that of full sampling, 6 bytes per
    // pixel. The explicit length 10 is needed because the contents hold a zero byte, where a plain
    // C string would end.
    QTest::newRow("JPEG without a frame header") << QByteArray("\xFF\xD8\xFF\xE0\x00\x04xx\xFF\xD9", 10)
                                                 << QByteArray("jpeg") << rgb << box << 6.0 << 6.5;
    // The same target box as the whole reads below; the 32-bit decoded format and the plain row
    // order are what keep this one small.
    QTest::newRow("PNG reduced row by row")
        << claimedPng(4000, 3000) << QByteArray("png") << rgb << box << 0.0 << 0.5;
    // Qt reduces PNG rows as they come only into 32-bit pictures.
    QTest::newRow("grey PNG whole, copied for the scaler")
        << claimedPng(4000, 3000, 8, false, 0) << QByteArray("png") << int(QImage::Format_Grayscale8) << box
        << 6.0 << 6.5;
    // One byte per pixel once decoded, as for grey, and the same range: the copy for the scaler
    // outweighs the small picture itself.
    QTest::newRow("palette PNG whole, copied for the scaler")
        << claimedPng(4000, 3000, 8, false, 3) << QByteArray("png") << int(QImage::Format_Indexed8) << box
        << 6.0 << 6.5;
    // Twice the range of the 8-bit grey row, since both the samples and the scaler's pixels are
    // twice as wide.
    QTest::newRow("16-bit grey PNG whole, copied into 64 bits for the scaler")
        << claimedPng(4000, 3000, 16, false, 0) << QByteArray("png") << int(QImage::Format_Grayscale16) << box
        << 12.0 << 12.5;
    // Interlacing alone lifts this from under 0.5 to 4 bytes per pixel, although a small box is
    // asked for.
    QTest::newRow("interlaced PNG whole")
        << claimedPng(4000, 3000, 8, true) << QByteArray("png") << rgb << box << 4.0 << 4.5;
    // Four bytes for the picture and four for the scaler's copy. The row above has the same
    // contents, so the decoded format with alpha is what adds the copy.
    QTest::newRow("interlaced PNG with alpha, copied for the scaler")
        << claimedPng(4000, 3000, 8, true) << QByteArray("png") << int(QImage::Format_ARGB32) << box << 8.0
        << 9.5;
    // RGBX64 takes eight bytes per pixel and is charged once; the alpha row below is charged
    // twice, 8 + 8 = 16.
    QTest::newRow("16-bit PNG whole")
        << claimedPng(4000, 3000, 16) << QByteArray("png") << int(QImage::Format_RGBX64) << box << 8.0 << 8.5;
    QTest::newRow("16-bit PNG with alpha, copied for the scaler")
        << claimedPng(4000, 3000, 16) << QByteArray("png") << int(QImage::Format_RGBA64) << box << 16.0
        << 17.5;
    QTest::newRow("BMP whole") << QByteArray("BM") << QByteArray("bmp") << rgb << QSize() << 4.0 << 4.5;
    QTest::newRow("8-bit BMP, copied for the scaler")
        << QByteArray("BM") << QByteArray("bmp") << int(QImage::Format_Indexed8) << QSize() << 6.0 << 6.5;
    // The range runs from one 32-bit picture (4) to a picture with its copy (8) and some room, so
    // either reading of an unknown format passes.
    QTest::newRow("unknown decoded format as 32 bits")
        << QByteArray("GIF89a") << QByteArray("gif") << int(QImage::Format_Invalid) << QSize() << 4.0 << 9.5;
}

void TestDecodeCost::perKind() {
    QFETCH(QByteArray, contents);
    QFETCH(QByteArray, format);
    QFETCH(int, decoded);
    QFETCH(QSize, scaledTo);
    QFETCH(double, leastPerPixel);
    QFETCH(double, mostPerPixel);
    QVERIFY(!contents.isEmpty());
    QTemporaryDir dir;
    // The path has no suffix, so the kind of picture has to come from the format argument or the
    // contents.
    const QString path = dir.filePath("picture");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(contents), contents.size());
    // Closing flushes the contents to disk before DecodeCost::bytes() gets the path.
    file.close();
    const qint64 cost = DecodeCost::bytes(path, format, photoSize, QImage::Format(decoded), scaledTo);
    const double pixels = double(photoSize.width()) * photoSize.height();
    // Without taking off the base, the small shares could not be told from zero. A cost of
    // baseBytes + 72,000,000 gives 72,000,000 / 12,000,000 = 6.0. The sum is done in double, as
    // integer division would drop the fraction the ranges test.
    const double perPixel = double(cost - DecodeCost::baseBytes) / pixels;
    QVERIFY2(perPixel >= leastPerPixel && perPixel <= mostPerPixel,
             qPrintable(QStringLiteral("%1 bytes per pixel").arg(perPixel)));
}

QTEST_MAIN(TestDecodeCost)
#include "tst_decodecost.moc"
