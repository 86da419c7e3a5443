/*
 * Carries path, name and size of a stored upload from Request::readUploadBody2Stream(), which
 * fills it only after the complete file was written, to the caller.
 */
#pragma once

#include <QString>

// Where a browser upload was stored.
class UploadResult {
public:
    UploadResult() = default;

    QString getFilePath() const { return filePath; }
    void setFilePath(const QString &path) { filePath = path; }
    QString getFileName() const { return fileName; }
    void setFileName(const QString &name) { fileName = name; }
    qint64 getFileSize() const { return fileSize; }
    void setFileSize(qint64 size) { fileSize = size; }

private:
    QString filePath;
    QString fileName;
    qint64 fileSize = 0;
};
