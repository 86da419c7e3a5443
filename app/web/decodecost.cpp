#include "app/web/decodecost.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>

namespace {

// A JPEG's first scan holds at most this many segments before it, and a
// PNG's IHDR ends at this offset.
constexpr int maxJpegSegments = 256;
constexpr int pngHeadBytes = 29;

bool isStreamingPng(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(pngHeadBytes);
    if (head.size() < pngHeadBytes || !head.startsWith("\x89PNG\r\n\x1a\n") || head.mid(12, 4) != "IHDR")
        return false;
    const int depth = quint8(head.at(24));
    const int interlace = quint8(head.at(28));
    // Qt's PNG reader scales row by row only for these; 16-bit samples and
    // Adam7 passes are read whole first.
    return depth <= 8 && interlace == 0;
}

// Bytes of all DCT coefficients of a frame header's body, every component
// padded to whole MCUs of hMax by vMax blocks; -1 when the body is short.
qint64 coefficientBytes(const QByteArray &frame, const QSize &stored) {
    if (frame.size() < 6)
        return -1;
    const int components = quint8(frame.at(5));
    if (components < 1 || frame.size() < 6 + 3 * components)
        return -1;
    const auto sampling = [&frame](int i) { return quint8(frame.at(6 + 3 * i + 1)); };
    int hMax = 1;
    int vMax = 1;
    for (int i = 0; i < components; ++i) {
        hMax = std::max(hMax, sampling(i) >> 4);
        vMax = std::max(vMax, sampling(i) & 0x0F);
    }
    const qint64 mcusAcross = (stored.width() + 8 * hMax - 1) / (8 * hMax);
    const qint64 mcusDown = (stored.height() + 8 * vMax - 1) / (8 * vMax);
    qint64 blocks = 0;
    for (int i = 0; i < components; ++i)
        blocks += mcusAcross * std::max(sampling(i) >> 4, 1) * mcusDown * std::max(sampling(i) & 0x0F, 1);
    return blocks * 64 * 2;
}

// Bytes of all DCT coefficients, or 0 for a sequential JPEG whose first scan
// holds every component (its rows are decoded and reduced as they come); -1
// when no frame header and first scan were found. libjpeg keeps all
// coefficients whenever the picture comes in several scans: progressive, or
// sequential with fewer components in the first scan than in the frame.
qint64 jpegCoefficientBytes(const QString &path, const QSize &stored) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.read(2) != "\xFF\xD8")
        return -1;
    QByteArray frame;
    bool sequential = false;
    for (int segment = 0; segment < maxJpegSegments; ++segment) {
        char byte = 0;
        if (!file.getChar(&byte) || quint8(byte) != 0xFF)
            return -1;
        while (quint8(byte) == 0xFF) {
            if (!file.getChar(&byte))
                return -1;
        }
        const int marker = quint8(byte);
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            continue; // stand-alone markers carry no length
        if (marker == 0xD9)
            return -1; // the end before any scan
        const QByteArray lengthBytes = file.read(2);
        if (lengthBytes.size() < 2)
            return -1;
        const int length = qFromBigEndian<quint16>(lengthBytes.constData());
        if (length < 2)
            return -1;
        if (marker == 0xDA) {
            const QByteArray scan = file.read(1);
            if (frame.isEmpty() || scan.isEmpty())
                return -1;
            if (sequential && quint8(scan.at(0)) >= quint8(frame.at(5)))
                return 0;
            return coefficientBytes(frame, stored);
        }
        const bool isFrame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (isFrame && frame.isEmpty()) {
            frame = file.read(length - 2);
            if (frame.size() < 6)
                return -1;
            sequential = marker == 0xC0 || marker == 0xC1;
            continue;
        }
        if (!file.seek(file.pos() + length - 2))
            return -1;
    }
    return -1;
}

// What smooth scaling adds per pixel of a whole picture, as measured with
// Qt 6: nothing for the formats it scales as they are; a premultiplied copy
// for straight alpha; for any other format a 32-bit copy (64-bit from 16-bit
// grey) and as much again as the picture itself.
qint64 scalerBytes(QImage::Format decoded, qint64 perPixel) {
    switch (decoded) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64_Premultiplied:
        return 0;
    case QImage::Format_ARGB32:
    case QImage::Format_Invalid: // not told (GIF): decoded into 32 bits, alpha or not
        return 4;
    case QImage::Format_RGBA64:
        return 8;
    case QImage::Format_Grayscale16:
        return 8 + perPixel;
    default:
        return 4 + perPixel;
    }
}

qint64 wholeBytes(qint64 pixels, QImage::Format decoded) {
    const int bits = decoded == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(decoded).bitsPerPixel();
    const qint64 perPixel = std::max((bits + 7) / 8, 1);
    return pixels * (perPixel + scalerBytes(decoded, perPixel));
}

} // namespace

qint64 DecodeCost::bytes(const QString &path, const QByteArray &format, const QSize &stored,
                         QImage::Format decoded, const QSize &box) {
    const qint64 pixels = qint64(std::max(stored.width(), 0)) * std::max(stored.height(), 0);
    const bool scaled = box.isValid() && !box.isEmpty();
    qint64 cost = baseBytes;
    bool reduced = false;
    if (format == "jpeg") {
        const qint64 coefficients = jpegCoefficientBytes(path, stored);
        // Unknown: as if progressive with three components at full resolution.
        cost += coefficients < 0 ? pixels * 3 * 2 : coefficients;
        reduced = scaled;
    } else if (format == "png") {
        // Qt reads other PNG pictures (grey, palette) whole even when asked
        // for a scaled size.
        const bool into32Bits = decoded == QImage::Format_RGB32 || decoded == QImage::Format_ARGB32;
        reduced = scaled && into32Bits && isStreamingPng(path);
    }
    if (reduced)
        return cost + 4 * (pixels / 64 + 4 * qint64(box.width()) * box.height());
    return cost + wholeBytes(pixels, decoded);
}
