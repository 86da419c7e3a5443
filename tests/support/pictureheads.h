#pragma once

// Picture files for the thumbnail tests whose head claims what a test needs;
// only the head is real.

#include <QByteArray>
#include <QtEndian>

// A PNG whose header claims width by height, RGB at depth bits per sample,
// Adam7-interlaced or not; the pixel data is a stub.
inline QByteArray claimedPng(quint32 width, quint32 height, int depth = 8, bool interlaced = false) {
    QByteArray ihdr("IHDR", 4);
    char dims[8];
    qToBigEndian(width, dims);
    qToBigEndian(height, dims + 4);
    ihdr += QByteArray(dims, 8);
    ihdr += char(depth);
    ihdr += QByteArray("\x02\0\0", 3); // RGB, deflate, adaptive filtering
    ihdr += char(interlaced ? 1 : 0);
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    char length[4];
    qToBigEndian(quint32(13), length);
    png += QByteArray(length, 4) + ihdr + QByteArray(4, '\0'); // CRC not checked before the size is read
    png += QByteArray("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    return png;
}
