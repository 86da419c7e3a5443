#pragma once

#include <QByteArray>
#include <atomic>
#include <mutex>

class Request;
class Response;
class TCPClient;

// Frame format constants (RFC 6455 section 5.2).
constexpr int OPCODE_TEXT = 1;
constexpr int OPCODE_BINARY = 2;
constexpr int OPCODE_CLOSE = 8;
constexpr int OPCODE_PING = 9;
constexpr int OPCODE_PONG = 10;
constexpr int WS_FIN = 128;

// One server-side WebSocket conversation taken over from a request. The owning
// worker reads; any thread may send or close. Closing only shuts the socket
// down: the worker that owns the connection closes the descriptor, so a
// broadcast can never write to a reused one.
class LWebSocketServer {
public:
    LWebSocketServer(Request *request, Response *response);
    LWebSocketServer(const LWebSocketServer &) = delete;
    LWebSocketServer &operator=(const LWebSocketServer &) = delete;

    // The next text or binary payload; empty when the conversation is over or broken.
    QByteArray readFrame();
    int sendString(const QByteArray &bytes);
    int sendFrame(const QByteArray &bytes, int opcode);
    void close();
    bool isClosed() const { return closed.load(); }
    Request *getRequest() const { return request; }
    Response *getResponse() const { return response; }

    static bool isControlFrame(int opcode);
    // Announced payload length for the given second byte; reads an extended
    // length from the connection. -1 when the connection ends first.
    qint64 getFrameLength(int secondByte);

private:
    bool readExactly(char *buffer, qint64 size);
    bool readPayload(qint64 length, QByteArray &payload);
    void closeLocked();

    TCPClient *tcpClient;
    std::atomic<bool> closed{false};
    Request *request;
    Response *response;
    std::mutex mutex;
};
