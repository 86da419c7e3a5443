/*
 * Sends one IPv4 datagram, checking port and address before it takes the descriptor through a
 * SocketHandle::Use that stays in scope until sendto() is done.
 */
#include "core/datagram.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

#include "core/sockethandle.h"

int Datagram::sendTo(const SocketHandle &socket, const QString &ip, int port, const void *data, size_t len,
                     int flags) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    if (port < 0 || port > 65535 || ::inet_pton(AF_INET, ip.toLatin1().constData(), &to.sin_addr) != 1)
        return -1;
    SocketHandle::Use use(socket);
    if (use.fd() < 0)
        return -1;
    ssize_t n;
    // A signal can interrupt the call before anything is sent; that is no failure, so it is
    // repeated.
    do {
        n = ::sendto(use.fd(), data, len, flags | MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to),
                     sizeof to);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int>(n);
}
