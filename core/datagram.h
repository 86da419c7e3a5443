#pragma once

#include <QString>
#include <cstddef>

class SocketHandle;

namespace Datagram {

// One datagram to an IPv4 address text and port: bytes sent, or -1 when the
// address or port is not valid, the socket is gone or the send failed.
int sendTo(const SocketHandle &socket, const QString &ip, int port, const void *data, size_t len, int flags);

} // namespace Datagram
