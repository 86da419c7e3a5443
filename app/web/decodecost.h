#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

// What decoding one picture for a thumbnail holds at its peak, in bytes,
// estimated from the picture's head before anything is decoded. The figures
// are those measured with Qt's image plugins:
// - a reduced-size read (a JPEG, or a PNG of at most 8 bits per sample that
//   is not interlaced and decodes into 32 bits, asked for a scaled size)
//   holds an image of at most an eighth of each side or twice the box, and
//   a few buffers;
// - every other read decodes the whole picture, and smooth scaling takes a
//   converted copy unless the format is one it scales as it is;
// - a JPEG in several scans (progressive, or sequential with fewer
//   components in its first scan than in its frame) also holds all of its
//   coefficients, two bytes each, whatever size it is read at.
class DecodeCost {
public:
    DecodeCost() = delete;

    // Libraries' buffers and the small images of a decode.
    static constexpr qint64 baseBytes = 2 * 1024 * 1024;

    // path: the picture (read again for its head); format: the reader's
    // format name ("png", "jpeg", ...); stored: its size; decoded: the format
    // the reader decodes into; box: the scaled size asked for, or an invalid
    // size for a read at full size.
    static qint64 bytes(const QString &path, const QByteArray &format, const QSize &stored,
                        QImage::Format decoded, const QSize &box);
};
