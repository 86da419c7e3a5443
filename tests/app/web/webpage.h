#pragma once

// One browser page's WebSocket for tests: the handshake on a path, then the
// server's frames read one by one and masked text frames sent.

#include "app/web/lhttpserver.h"
#include "app/web/webchat.h"
#include "support/loopbackhttp.h"

#include <QByteArray>
#include <QTest>

class WebPage {
public:
    explicit WebPage(quint16 port, const QByteArray &target, const QByteArray &headers = QByteArray(),
                     const char *from = nullptr)
        : connection(port, from) {
        connection.send("GET " + target + " HTTP/1.1\r\n" + headers +
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
        answer = connection.readExactly(129);
        ok = answer.startsWith("HTTP/1.1 101 Switching Protocols\r\n") && answer.endsWith("\r\n\r\n");
    }
    // The payload of the next frame; null when none arrives in time.
    QByteArray next(int timeoutMs = 5000) {
        const QByteArray head = connection.readExactly(2, timeoutMs);
        if (head.size() < 2)
            return QByteArray();
        qint64 length = quint8(head.at(1)) & 0x7F;
        if (length == 126) {
            const QByteArray ext = connection.readExactly(2, timeoutMs);
            length = (quint8(ext.at(0)) << 8) | quint8(ext.at(1));
        } else if (length == 127) {
            const QByteArray ext = connection.readExactly(8, timeoutMs);
            length = 0;
            for (char c : ext)
                length = (length << 8) | quint8(c);
        }
        QByteArray payload = connection.readExactly(int(length), timeoutMs);
        if (payload.isNull())
            payload = QByteArray("");
        return payload;
    }
    void sendText(const QByteArray &payload) {
        QByteArray frame;
        frame.append(char(0x81));
        if (payload.size() < 126) {
            frame.append(char(0x80 | payload.size()));
        } else {
            frame.append(char(0x80 | 126));
            frame.append(char((payload.size() >> 8) & 0xFF));
            frame.append(char(payload.size() & 0xFF));
        }
        frame.append(QByteArray(4, '\0')); // a zero key leaves the payload as it is
        frame.append(payload);
        connection.send(frame);
    }
    RawConnection connection;
    QByteArray answer;
    bool ok = false;
};

// True once count conversations are open and listed, within five seconds.
inline bool waitForConversations(int count) {
    for (int i = 0; i < 500; ++i) {
        if (openWebSocketConversations() == count && LHttpServer::openWebSocketCount() == count)
            return true;
        QTest::qWait(10);
    }
    return false;
}
