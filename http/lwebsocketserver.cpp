#include "http/lwebsocketserver.h"

#include "core/tcpclient.h"
#include "http/httplimits.h"
#include "http/request.h"
#include "http/response.h"

#include <climits>
#include <exception>

LWebSocketServer::LWebSocketServer(Request *request, Response *response)
    : tcpClient(request->getTcpClient()), request(request), response(response) {
    // An open conversation may stay silent for as long as the page is open;
    // a browser that stops reading must not block a broadcast for everyone.
    tcpClient->setReceiveTimeout(0);
    tcpClient->setSendTimeout(HttpLimits::webSocketSendTimeoutMs);
    try {
        response->writeWebSocket(request->getHeaderValue(QStringLiteral("Sec-WebSocket-Key")));
    } catch (const std::exception &) {
        // The browser's side of the handshake then fails on its own.
    }
}

bool LWebSocketServer::isControlFrame(int opcode) {
    return opcode == OPCODE_CLOSE || opcode == OPCODE_PING || opcode == OPCODE_PONG;
}

bool LWebSocketServer::readExactly(char *buffer, qint64 size) {
    if (size == 0)
        return true;
    return tcpClient->recvo(buffer, static_cast<size_t>(size)) == size;
}

qint64 LWebSocketServer::getFrameLength(int secondByte) {
    const int length = secondByte & 0x7F;
    if (length == 126) {
        unsigned char b[2];
        if (!readExactly(reinterpret_cast<char *>(b), 2))
            return -1;
        return (qint64(b[0]) << 8) | b[1];
    }
    if (length == 127) {
        unsigned char b[8];
        if (!readExactly(reinterpret_cast<char *>(b), 8))
            return -1;
        quint64 value = 0;
        for (unsigned char byte : b)
            value = (value << 8) | byte;
        // The top bit set (RFC 6455 forbids it) reads as too long.
        return value > quint64(LLONG_MAX) ? LLONG_MAX : qint64(value);
    }
    return length;
}

bool LWebSocketServer::readPayload(qint64 length, QByteArray &payload) {
    unsigned char key[4];
    if (!readExactly(reinterpret_cast<char *>(key), 4))
        return false;
    payload.resize(static_cast<int>(length));
    if (!readExactly(payload.data(), length))
        return false;
    char *data = payload.data();
    for (qint64 i = 0; i < length; ++i)
        data[i] = static_cast<char>(data[i] ^ key[i % 4]);
    return true;
}

QByteArray LWebSocketServer::readFrame() {
    // A fragmented message (RFC 6455 section 5.4) is put back together: its
    // first frame has FIN clear and continuation frames follow, possibly with
    // control frames between them. The whole message stays within the limit.
    QByteArray message;
    bool inMessage = false;
    for (;;) {
        const int first = tcpClient->read();
        if (first < 0)
            return QByteArray();
        const int second = tcpClient->read();
        if (second < 0)
            return QByteArray();
        // No extension is negotiated, so every reserved bit must be clear (RFC 6455 section 5.2).
        if (first & 0x70)
            return QByteArray();
        const int opcode = first & 0x0F;
        const bool fin = (first & WS_FIN) != 0;
        const qint64 length = getFrameLength(second);
        if (length < 0 || length > INT_MAX || length > HttpLimits::maxWebSocketFrameBytes)
            return QByteArray();
        if (isControlFrame(opcode) && (!fin || length > 125))
            return QByteArray();
        QByteArray payload;
        switch (opcode) {
        case 0: // continuation
        case OPCODE_TEXT:
        case OPCODE_BINARY:
            // A continuation needs a message in progress; a new message may not start inside one.
            if ((opcode == 0) != inMessage)
                return QByteArray();
            if (message.size() + length > HttpLimits::maxWebSocketFrameBytes)
                return QByteArray();
            if (!readPayload(length, payload))
                return QByteArray();
            if (!inMessage && fin)
                return payload;
            message.append(payload);
            inMessage = !fin;
            if (fin)
                return message;
            continue;
        case OPCODE_PING:
            if (!readPayload(length, payload))
                return QByteArray();
            sendFrame(payload, OPCODE_PONG);
            continue;
        case OPCODE_PONG:
            if (!readPayload(length, payload))
                return QByteArray();
            continue;
        case OPCODE_CLOSE: {
            sendFrame(QByteArray(), OPCODE_CLOSE);
            std::lock_guard<std::mutex> lock(mutex);
            closeLocked();
            return QByteArray();
        }
        default:
            return QByteArray();
        }
    }
}

int LWebSocketServer::sendFrame(const QByteArray &bytes, int opcode) {
    if (closed.load())
        return -1;
    std::lock_guard<std::mutex> lock(mutex);
    if (closed.load())
        return -1;
    const qint64 n = bytes.size();
    QByteArray frame;
    frame.reserve(static_cast<int>(qMin<qint64>(n + 10, 64 * 1024)));
    frame.append(static_cast<char>(opcode | WS_FIN));
    if (n < 126) {
        frame.append(static_cast<char>(n));
    } else if (n < 65536) {
        frame.append(static_cast<char>(126));
        frame.append(static_cast<char>((n >> 8) & 0xFF));
        frame.append(static_cast<char>(n & 0xFF));
    } else {
        frame.append(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(static_cast<char>((n >> shift) & 0xFF));
    }
    // Small frames go out in one send; large payloads follow their header.
    const bool together = n <= 64 * 1024;
    if (together)
        frame.append(bytes);
    if (!tcpClient->sendAll(frame.constData(), static_cast<size_t>(frame.size())) ||
        (!together && !tcpClient->sendAll(bytes.constData(), static_cast<size_t>(n)))) {
        closeLocked();
        return -1;
    }
    return static_cast<int>(n);
}

int LWebSocketServer::sendString(const QByteArray &bytes) {
    return sendFrame(bytes, OPCODE_TEXT);
}

void LWebSocketServer::close() {
    std::lock_guard<std::mutex> lock(mutex);
    closeLocked();
}

void LWebSocketServer::closeLocked() {
    if (closed.load())
        return;
    // Shut down only: a blocked readFrame returns, and the descriptor stays
    // with the worker that owns the connection, which closes it once.
    tcpClient->shutdown();
    closed.store(true);
}
