/*
 * Lets code written against IOInter read bytes held in memory through a movable cursor.
 */
#pragma once

#include "core/iointer.h"

#include <QByteArray>
#include <memory>

// Read-only IOInter over a private copy of a byte array.
class ByteArrayIOUtils : public IOInter {
public:
    explicit ByteArrayIOUtils(const QByteArray &bytes);

    qint64 setSeek(qint64 position) override;
    qint64 getSeek() const override { return seek; }
    int read(void *buffer, int len) override;
    int write(const char *data, int len) override;
    qint64 getFileSize() const override { return fileSize; }
    void close() override {}

private:
    // Owned here, so the source array may change or go away after construction.
    std::unique_ptr<char[]> data;
    qint64 seek = 0;
    qint64 fileSize;
};
