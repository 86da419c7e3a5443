#pragma once

#include "core/iointer.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <limits>

class TCPClient;

// The file bytes of a single-part multipart/form-data body, read straight from
// the connection (never buffered whole). Does not own the connection.
class UploadInputStream : public IOInter {
public:
    // Where the file ends. Announced: the size is known once the part head is
    // read (a relay tells the peer before the first byte), and a body whose
    // file turns out longer fails at the last read instead of being cut short.
    // Found: the file runs to the closing delimiter, with or without the CR LF
    // after it (RFC 2046 5.1.1), and getFileSize() is final once read() gave 0.
    enum class FileEnd { Announced, Found };

    // Reads the part header at once, never past contentLength. Throws
    // HttpError::badRequest() when the part head or the closing delimiter
    // cannot fit in contentLength (or a small body does not end with it), and
    // std::runtime_error("File upload failed") when the connection ends first.
    UploadInputStream(TCPClient *client, qint64 contentLength, FileEnd end = FileEnd::Announced);
    ~UploadInputStream() override = default;

    qint64 setSeek(qint64 pos) override;
    qint64 getSeek() const override;
    int read(void *buffer, int len) override;
    int write(const char *data, int len) override;
    qint64 getFileSize() const override;
    void close() override;

    QString getFileName() const { return fileName; }
    // The body did not end with the closing delimiter of its first line.
    bool endIsBroken() const { return brokenEnd; }

    // One part-header line with its CR LF, cut at HttpLimits::maxPartLineBytes
    // and after `most` bytes; null at end of stream or on a failed receive.
    static QByteArray readHttpLineByte(TCPClient *client, qint64 most = std::numeric_limits<qint64>::max());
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
    // The last `due` bytes of the announced size, read together with the
    // closing delimiter after them, which decides whether they are all.
    int readLast(char *buffer, int due);
    // How many leading bytes of the body's last bytes belong to the file, or
    // -1 when they do not end with the closing delimiter.
    int fileBytesBefore(const QByteArray &tail) const;

    QString fileName;
    qint64 fileSize = 0;
    qint64 readSize = 0;
    TCPClient *tcpClient;
    FileEnd end;
    // The first line without its line end: the closing delimiter is CR LF,
    // this, "--" and, optionally, CR LF.
    QByteArray delimiter;
    // File bytes read with the closing delimiter and not yet delivered.
    QByteArray held;
    bool brokenEnd = false;
    bool failed = false;
};

// Copies source into an open file in pieces of 2048 bytes: bytes written, or
// -1 after a failed or short write.
qint64 transfer(IOInter *source, QFile &file);
