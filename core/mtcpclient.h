#pragma once

#include "core/lexception.h"
#include "core/tcpclient.h"

#include <atomic>

// A second handle on a socket that another TCPClient owns, for one transfer
// item. close() only marks it closed; afterwards its sends and exact receives
// throw LException("recv is close") without touching the socket.
class MTCPClient : public TCPClient {
public:
    explicit MTCPClient(int fd);
    ~MTCPClient() = default;

    using TCPClient::send;
    int send(const void *data, int len, int flags = 0);
    int recvo(void *buffer, size_t size, int flags = 0);
    int recvo(void *buffer, int offset, size_t size, int flags);
    int close();
    bool isClosed() const { return closed.load(); }

private:
    void throwIfClosed() const;

    std::atomic<bool> closed{false};
};
