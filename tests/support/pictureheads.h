#pragma once

// Picture files for the thumbnail tests whose head claims what a test needs;
// only the head is real.

#include <QByteArray>
#include <QtEndian>

// A PNG whose header claims width by height, of a colour type (2 RGB, 0
// grey, 3 palette) at depth bits per sample, Adam7-interlaced or not; the
// pixel data is a stub.
inline QByteArray claimedPng(quint32 width, quint32 height, int depth = 8, bool interlaced = false,
                             int colourType = 2) {
    QByteArray ihdr("IHDR", 4);
    char dims[8];
    qToBigEndian(width, dims);
    qToBigEndian(height, dims + 4);
    ihdr += QByteArray(dims, 8);
    ihdr += char(depth);
    ihdr += char(colourType);
    ihdr += QByteArray("\0\0", 2); // deflate, adaptive filtering
    ihdr += char(interlaced ? 1 : 0);
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    char length[4];
    qToBigEndian(quint32(13), length);
    png += QByteArray(length, 4) + ihdr + QByteArray(4, '\0'); // CRC not checked before the size is read
    png += QByteArray("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    return png;
}

// The head of a JPEG up to its first scan: a frame header (marker 0xC0 for
// baseline, 0xC2 for progressive) of width by height and one component per
// sampling byte (horizontal << 4 | vertical), then a scan header naming the
// first scanned of them. No entropy-coded data follows.
inline QByteArray claimedJpeg(quint16 width, quint16 height, quint8 frameMarker, const QByteArray &sampling,
                              int scanned) {
    const auto segment = [](quint8 marker, const QByteArray &body) {
        char length[2];
        qToBigEndian(quint16(body.size() + 2), length);
        return QByteArray("\xFF", 1) + char(marker) + QByteArray(length, 2) + body;
    };
    char dims[4];
    qToBigEndian(height, dims);
    qToBigEndian(width, dims + 2);
    QByteArray frame = QByteArray("\x08", 1) + QByteArray(dims, 4) + char(sampling.size());
    for (int i = 0; i < sampling.size(); ++i)
        frame += QByteArray(1, char(i + 1)) + sampling.at(i) + QByteArray(1, '\0');
    QByteArray scan(1, char(scanned));
    for (int i = 0; i < scanned; ++i)
        scan += QByteArray(1, char(i + 1)) + QByteArray(1, '\0');
    scan += QByteArray("\x00\x3F\x00", 3);
    return QByteArray("\xFF\xD8", 2) + segment(0xDB, QByteArray(65, '\x01')) + segment(frameMarker, frame) +
           segment(0xC4, QByteArray(17, '\0')) + segment(0xDA, scan);
}
