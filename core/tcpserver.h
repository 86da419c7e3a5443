#pragma once

#include "core/sockethandle.h"
#include "core/tcpclient.h"

#include <memory>

// The dual-stack listener of the TCP port: one IPv4 and one IPv6 socket on the
// same port. accept() runs on one worker; close() from another thread ends it.
class TCPServer {
public:
    explicit TCPServer(int port);
    ~TCPServer();
    TCPServer(const TCPServer &) = delete;
    TCPServer &operator=(const TCPServer &) = delete;

    // 1, or -1 at the first step that fails. Without IPv6 on the machine the
    // IPv4 listener alone serves.
    int bind();
    // The next connection, IPv4 first; null after close() or on a failure.
    std::unique_ptr<TCPClient> accept();
    void close();

private:
    SocketHandle socket4;
    SocketHandle socket6;
    int port;
};
