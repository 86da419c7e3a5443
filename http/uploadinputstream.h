#pragma once

#include "core/iointer.h"

#include <QByteArray>
#include <QFile>
#include <QString>

class TCPClient;

// The file bytes of a single-part multipart/form-data body, read straight from
// the connection (never buffered whole). Does not own the connection.
class UploadInputStream : public IOInter {
public:
    // Reads the part header at once; throws std::runtime_error("File upload failed").
    UploadInputStream(TCPClient *client, qint64 contentLength);
    ~UploadInputStream() override = default;

    qint64 setSeek(qint64 pos) override;
    qint64 getSeek() const override;
    int read(void *buffer, int len) override;
    int write(const char *data, int len) override;
    qint64 getFileSize() const override;
    void close() override;

    QString getFileName() const { return fileName; }

    // One part-header line with its CR LF, cut at HttpLimits::maxPartLineBytes;
    // null at end of stream or on a failed receive.
    static QByteArray readHttpLineByte(TCPClient *client);
    // The file name of a "Content-Disposition" line (upper-cased copy in upper),
    // or a null text when it carries none.
    static QString fileNameOf(const QString &line, const QString &upper);
    // The last path component of a browser-given name, control characters
    // replaced by "_", or a fresh braced UUID when nothing usable is left.
    static QString safeFileName(const QString &candidate);
    // The path below dir under which an upload named fileName is stored (kept
    // inside dir; a name it refuses is replaced by a fresh braced UUID); empty
    // when even that fails.
    static QString resolveTarget(const QString &dir, const QString &fileName);

private:
    QString fileName;
    qint64 fileSize = 0;
    qint64 readSize = 0;
    TCPClient *tcpClient;
};

// Copies source into an open file in pieces of 2048 bytes: bytes written, or
// -1 after a failed or short write.
qint64 transfer(IOInter *source, QFile &file);
