#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

class TCPClient;

// The one answer of a connection: status line, headers from a map (written in
// key order), body. Send failures end the answer silently.
class Response : public QObject {
    Q_OBJECT
public:
    static const QString HTTP_VERSION;
    static const QString HTML_CONTEXT_TYPE;
    static const QString TEXT_CONTEXT_TYPE;
    static const QString STREAM_CONTEXT_TYPE;
    static const QString STREAM_CONTEXT_JSON;
    static const QString WS_MAGIC;

    explicit Response(TCPClient *client);
    ~Response() override;

    void setStatus(int code, const QString &reason);
    void setContentType(const QString &type);
    void setContentLength(qint64 n);
    void addHeader(const QString &name, const QString &value);
    void setRangeLength(const QList<qint64> &range) { rangeLength = range; }
    void setContentRange(qint64 first, qint64 last, qint64 total);
    // CR and LF never reach the wire from a name or value (no response splitting).
    QString createHeader() const;

    int getStatus() const { return status; }
    qint64 getContentLength() const { return contentLength; }
    const QMap<QString, QString> &getHeaders() const { return header; }

    static QString getContentTypeByName(const QString &name);

    void writeBytes(const QByteArray &body, const QString &contentType);
    void writeString(const QString &text);
    void writeString(const QString &text, const QString &contentType);
    // Status code and reason in the status line, "<code> <reason>" as a plain-text body.
    void writeStatus(int code, const QString &reason);
    void write404();
    void write405();
    void write500();
    void write500(const QString &message);
    void write302(const QString &body, const QString &location);
    // Only regular files are served; a single byte range gives 206, a range
    // starting past the end 416.
    void writeFile(QFile &file);
    void writeFile(const QString &path);
    void writeWebSocket(const QString &key);

    static QString webSocketAccept(const QString &key);

private:
    bool sendAll(const QByteArray &bytes);
    void write416(qint64 size);

    TCPClient *tcpClient;
    QMap<QString, QString> header;
    qint64 contentLength = 0;
    QList<qint64> rangeLength;
    int status = 200;
};

// Copy loops of a file answer: bytes sent, or -1 after a failed send.
qint64 transferData(QFile &file, TCPClient *client);
qint64 transferData(QFile &file, TCPClient *client, qint64 length);
