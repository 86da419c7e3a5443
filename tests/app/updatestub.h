/*
 * Listens on a port chosen by the system, which base() puts into the address for the client. Bytes
 * are gathered per socket until the request's headers are complete; then the first line is logged
 * and the reply is written. Body, status and stall are read at that moment, so a test sets them
 * beforehand. All of it is driven by Qt signals and needs a running event loop.
 */
#pragma once

// A stand-in update server on 127.0.0.1: records each request line and
// answers with the status and body the test set, or holds the connection
// without a word.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

class UpdateStub : public QObject {
public:
    QByteArray body = "{}";
    QByteArray status = "200 OK";
    bool stall = false;
    QStringList requests;

    UpdateStub() {
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                held.append(socket);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            }
        });
    }

    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()); }

    // Resets the status too, so a test that wants an error sets status after this call.
    void setAnswer(const QByteArray &json) {
        body = json;
        status = "200 OK";
    }

private:
    void serve(QTcpSocket *socket) {
        QByteArray &seen = buffers[socket];
        seen += socket->readAll();
        // A request may arrive in pieces; without the blank line, the bytes wait for the next
        // readyRead.
        const int end = seen.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        requests.append(QString::fromLatin1(seen.left(seen.indexOf("\r\n"))));
        seen.clear();
        if (stall)
            return;
        socket->write("HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    QTcpServer server;
    QList<QPointer<QTcpSocket>> held;
    QHash<QTcpSocket *, QByteArray> buffers;
};
