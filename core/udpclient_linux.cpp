/*
 * Opens a UDP socket on a system-chosen port of one local address and sends datagrams through it.
 * A step that fails in the constructor ends it early, leaving no socket, an unbound one or a bound
 * one.
 */
#include "core/udpclient.h"

#include "core/datagram.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

UDPClient::UDPClient(const QString &localIp) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return;
    // The handle takes the descriptor before the address is parsed, so the early returns below
    // leave it for close() to end.
    socket.set(s);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = 0;
    if (::inet_pton(AF_INET, localIp.toLatin1().constData(), &addr.sin_addr) != 1)
        return;
    if (::bind(s, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0)
        return;
    // Only a bound socket may broadcast: an unbound one still reaches unicast addresses.
    const int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
}

UDPClient::~UDPClient() {
    close();
}

int UDPClient::sendto(const QString &ip, int port, const void *data, int len, int flags) {
    // A negative length would turn into a huge size_t in the cast below.
    if (len < 0)
        return -1;
    return Datagram::sendTo(socket, ip, port, data, static_cast<size_t>(len), flags);
}

int UDPClient::close() {
    return socket.close();
}
