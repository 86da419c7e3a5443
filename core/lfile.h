#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <vector>

// The 64-bit size type of the window's signals (registered under this name).
using mlong = qint64;

class IOInter;
class MTCPClient;
class CustomDataStream;
class TCPClient;

// One item of a file transfer, a file or a folder. The three pointers name
// objects owned elsewhere (the upload, the legacy engine, the receiving
// worker); copies share them.
class LFile {
public:
    // Where the bytes of the item come from.
    enum TYPE : qint32 { PATH = 0, BYTE_ARRAY = 1, IO_INTER = 2 };

    // Item kinds in fileType.
    static constexpr qint32 fileTypePicture = 3001;
    static constexpr qint32 fileTypeMedia = 3002;
    static constexpr qint32 fileTypeFile = 3003;
    static constexpr qint32 fileTypeFolder = 3004;

    LFile() = default;
    LFile(const LFile &other);
    LFile &operator=(const LFile &other);
    ~LFile() = default;

    QString getFileId() const { return fileId; }
    void setFileId(const QString &value) { fileId = value; }
    const QByteArray &getByteArray() const { return byteArray; }
    void setByteArray(const QByteArray &value);
    IOInter *getIoInter() const { return ioInter; }
    void setIoInter(IOInter *value) { ioInter = value; }
    const QString &getPath() const { return path; }
    void setPath(const QString &value) { path = value; }
    const QString &getFileName() const { return fileName; }
    void setFileName(const QString &value) { fileName = value; }
    mlong getFileSize() const { return fileSize; }
    void setFileSize(mlong value) { fileSize = value; }
    qint32 getSubFileCount() const { return subFileCount; }
    void setSubFileCount(qint32 value) { subFileCount = value; }
    bool isDirectory() const { return directory; }
    void setIsDirectory(bool value);
    qint32 getIndex() const { return index; }
    void setIndex(qint32 value) { index = value; }
    const QString &getUuid() const { return uuid; }
    void setUuid(const QString &value) { uuid = value; }
    MTCPClient *getMioUtil() const { return mioUtil; }
    void setMioUtil(MTCPClient *value) { mioUtil = value; }
    CustomDataStream *getCustomDataStream() const { return customDataStream; }
    // Also keeps the stream's connection, on which a cancel is written: the
    // core library does not see the transfer code, so the stream's type is
    // only known where this is called.
    template <typename Stream> void setCustomDataStream(Stream *value) {
        customDataStream = value;
        cancelConnection = value != nullptr ? value->getClient() : nullptr;
    }
    bool isNextStep() const { return nextStep.load(); }
    void setNextStep(bool value) { nextStep.store(value); }
    std::vector<LFile> &getFileList() { return fileList; }
    const std::vector<LFile> &getFileList() const { return fileList; }
    void setFileList(const std::vector<LFile> &value) { fileList = value; }
    mlong getMediaId() const { return mediaId; }
    void setMediaId(mlong value) { mediaId = value; }
    TYPE getType() const { return type; }
    void setType(TYPE value) { type = value; }
    qint32 getFileType() const { return fileType; }
    void setFileType(qint32 value) { fileType = value; }
    qint32 getProgress() const { return progress; }
    void setProgress(qint32 value) { progress = value; }

    // Stops the item on this side; a receiver also asks the sender to stop by
    // writing fileId on its byte stream. Never throws.
    void cancelFileTransfer();

    // Appends one item per file below folder, named by its path relative to
    // root, and returns total plus their sizes (0 when folder does not exist).
    static long long findFileNew(std::vector<LFile> &list, long long total, const QString &folder,
                                 const QString &root);
    // The same walk, naming each file by its bare name.
    static long long findFile(std::vector<LFile> &list, long long total, const QString &folder);

private:
    QString fileId;
    QByteArray byteArray;
    IOInter *ioInter = nullptr;
    QString path;
    QString fileName;
    mlong fileSize = 0;
    qint32 subFileCount = 0;
    bool directory = false;
    qint32 index = 0;
    QString uuid;
    MTCPClient *mioUtil = nullptr;
    CustomDataStream *customDataStream = nullptr;
    TCPClient *cancelConnection = nullptr;
    std::atomic<bool> nextStep{true};
    std::vector<LFile> fileList;
    mlong mediaId = -1;
    TYPE type = PATH;
    qint32 fileType = fileTypeFile;
    qint32 progress = 0;
};
