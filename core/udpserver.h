#pragma once

#include "core/sockethandle.h"

#include <QString>
#include <cstddef>

struct sockaddr_in;

// The hub's UDP socket: one thread receives while others send; close() from
// another thread ends a blocked receive with -1.
class UDPServer {
public:
    explicit UDPServer(int port);
    ~UDPServer();
    UDPServer(const UDPServer &) = delete;
    UDPServer &operator=(const UDPServer &) = delete;

    int sendto(const QString &ip, int port, const void *data, size_t len, int flags = 0);
    // One datagram: its length, or -1 on an error, after close(), and for a
    // datagram longer than `size` (its first `size` bytes are in buffer).
    int recv(sockaddr_in *from, void *buffer, size_t size, int flags = 0);
    void close();
    bool isValid() const { return socket.isValid(); }

    // The dotted IPv4 text of a sender filled in by recv().
    static QString ipOf(const sockaddr_in &from);
    static int portOf(const sockaddr_in &from);

private:
    SocketHandle socket;
    int port;
};
