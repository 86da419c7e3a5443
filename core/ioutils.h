/*
 * Declares the file-backed IOInter, which owns its QFile and closes it on destruction.
 */
#pragma once

#include "core/iointer.h"

#include <QFile>
#include <QString>
#include <memory>

// IOInter over a file, opened in the constructor.
class IOUtils : public IOInter {
public:
    IOUtils(const QString &path, QIODevice::OpenMode mode);
    ~IOUtils() override;

    qint64 setSeek(qint64 position) override;
    qint64 getSeek() const override { return seek; }
    int read(void *buffer, int len) override;
    int write(const char *data, int len) override;
    // offset counts into data, not into the file; the bytes go to the current file position.
    int write(const char *data, int offset, int len);
    qint64 getFileSize() const override;
    void close() override;

    bool isOpen() const;
    QString getFilePath() const { return filePath; }
    bool deleteFile();

private:
    std::unique_ptr<QFile> file;
    QString filePath;
    // Moves only after a successful seek, read or write.
    qint64 seek = 0;
};
