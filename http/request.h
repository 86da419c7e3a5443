#pragma once

#include "http/caseinsensitivemap.h"
#include "http/uploadinputstream.h"
#include "http/uploadresult.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

class TCPClient;

// One parsed request. The body stays in the socket until a handler reads it
// once, as text or as the single file of a multipart upload.
class Request : public QObject {
    Q_OBJECT
public:
    explicit Request(TCPClient *client);
    ~Request() override;

    QString getClientIP() const { return clientIP; }
    QString getRequestMethod() const { return requestMethod; }
    QString getRequestURL() const { return requestURL; }
    QString getRequestURLParams() const { return requestURLParams; }
    QString getPathParam(const QString &name) const { return pathParams.value(name); }
    const QMap<QString, QString> &getPathParams() const { return pathParams; }
    QString getHeaderValue(const QString &name) const { return headers.value(name); }
    const CaseInsensitiveMap &getHeaders() const { return headers; }
    qint64 getContentLength() const { return contentLength; }
    TCPClient *getTcpClient() const { return tcpClient; }
    bool isHeaderReady() const { return headerReady; }

    // Null before the head is complete, for a length outside 1..HttpLimits::maxBodyBytes,
    // for a body with a Transfer-Encoding, or when the client sends less than
    // announced. A GET gives its raw query.
    QString getRequestBody();
    // Empty: no range; else [first byte, last byte or -1 for the rest].
    QList<qint64> getRangeLength() const;
    // Reads the part header at once; throws std::runtime_error("File upload failed"),
    // or HttpError for a body without a usable length (411, 400) or with a
    // Transfer-Encoding (501). Its size is the one announced: a body that turns
    // out to hold a longer file fails at its last read.
    UploadInputStream getSingleUploadInputStream();
    // Stores the uploaded file in dir (a folder path ending in "/"), under its
    // own last path component; throws as above, and leaves no file then.
    UploadResult readUploadBody2Stream(const QString &dir);

    void setRequestURL(const QString &url) { requestURL = url; }
    void setRequestURLParams(const QString &params) { requestURLParams = params; }
    void setRequestMethod(const QString &method) { requestMethod = method.toUpper(); }
    void addHeader(const QString &name, const QString &value);
    void addPathParams(const QString &name, const QString &value) { pathParams.insert(name, value); }
    void setHeaderReady(bool ready) { headerReady = ready; }

private:
    enum class LengthState { Absent, Valid, Invalid };
    // Throws HttpError unless the body has a length an upload can be read by.
    void checkUploadFraming() const;
    bool hasTransferEncoding() const;

    TCPClient *tcpClient;
    QString clientIP;
    qint64 contentLength = 0;
    CaseInsensitiveMap headers;
    QString requestURL;
    QString requestURLParams;
    QMap<QString, QString> pathParams;
    QString requestMethod;
    bool headerReady = false;
    LengthState lengthState = LengthState::Absent;
};
