#pragma once

#include "core/sockethandle.h"

#include <QString>
#include <cstddef>

// One blocking TCP connection, accepted or opened to a peer. Destroying it
// never closes the socket: its owner calls close(), which is safe to call twice
// and from another thread than a blocked receive (that receive then fails).
// One reader and one writer may use a connection at the same time.
class TCPClient {
public:
    // An accepted or otherwise connected socket.
    explicit TCPClient(int fd);
    // An outgoing IPv4 connection, opened by connect().
    TCPClient(QString ip, int port);
    ~TCPClient() = default;
    TCPClient(const TCPClient &) = delete;
    TCPClient &operator=(const TCPClient &) = delete;

    bool connect();
    // As connect(), giving up after timeoutMs when the peer does not answer
    // (a host that drops the request would otherwise hold it for minutes).
    bool connect(int timeoutMs);

    // One send call: bytes sent or -1 (no loop over partial sends).
    int send(const void *data, int len, int flags = 0);
    // Sends all len bytes, going on after partial sends (a signal, a send
    // time-out); false once a send fails, and what was not sent is lost with
    // the connection.
    bool sendAll(const void *data, size_t len);
    int send(char c);
    // One byte as 0-255; -1 on an error or a closed peer.
    int read();
    // One receive call: bytes received, 0 for a closed peer, -1 on error.
    int recv(void *buffer, int len, int flags = 0);
    // Exactly `size` bytes: size, -1 on error, 0 when the peer closes first
    // (and 0 for a size of 0).
    int recvo(void *buffer, size_t size, int flags = 0);
    int recvo(void *buffer, int offset, size_t size, int flags);
    // Discards n bytes; the number discarded, 0 on a socket error.
    long long skip(long long n);
    // Closes and forgets the socket; -1 when there is none.
    int close();

    int getFd() const { return fd.get(); }
    QString getRemoteIP() const;
    bool isConnected() const { return connected; }

    // 0 = no time-out; a timed-out call returns -1 like an error.
    bool setReceiveTimeout(int ms);
    bool setSendTimeout(int ms);
    // Shuts both directions without closing the descriptor, so that a thread
    // blocked in a receive returns; safe from another thread.
    void shutdown();

protected:
    SocketHandle fd;
    QString ip;
    int port;
    bool connected;
};
