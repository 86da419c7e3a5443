#pragma once

// Test contents for the transfer tests: reproducible bytes that differ per
// seed, and a file's bytes read back.

#include <QByteArray>
#include <QFile>
#include <QString>

// xorshift32 from a start that depends on the seed: cheap and reproducible.
inline QByteArray pattern(qint64 size, int seed) {
    QByteArray bytes(static_cast<int>(size), Qt::Uninitialized);
    quint32 x = 2463534242u + static_cast<quint32>(seed);
    for (qint64 i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[static_cast<int>(i)] = static_cast<char>(x);
    }
    return bytes;
}

// A file that cannot be read compares unequal to any content a test expects.
inline QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}
