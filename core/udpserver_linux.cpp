/*
 * Binds one UDP socket to a port on all local IPv4 addresses and passes datagrams in both
 * directions. Sending, receiving and closing share one SocketHandle. recv() keeps a Use of that
 * handle for the whole call and asks it afterwards whether a close came in between, because the
 * system call alone may look like an empty datagram.
 */
#include "core/udpserver.h"

#include "core/datagram.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

UDPServer::UDPServer(int port) : port(port) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    // The handle gets the descriptor only after a successful bind, so on failure it has to be
    // closed here by hand.
    if (::bind(s, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(s);
        return;
    }
    socket.set(s);
}

UDPServer::~UDPServer() {
    close();
}

int UDPServer::sendto(const QString &ip, int port, const void *data, size_t len, int flags) {
    return Datagram::sendTo(socket, ip, port, data, len, flags);
}

int UDPServer::recv(sockaddr_in *from, void *buffer, size_t size, int flags) {
    SocketHandle::Use use(socket);
    if (use.fd() < 0)
        return -1;
    // Received into a local first, so the caller's address stays untouched when the call returns
    // -1.
    sockaddr_in sender{};
    ssize_t n;
    do {
        // recvfrom overwrites the length, so each retry sets it again.
        socklen_t len = sizeof sender;
        // Linux cuts a longer datagram silently; MSG_TRUNC makes it report the
        // datagram's real length so that the cut is seen.
        n = ::recvfrom(use.fd(), buffer, size, flags | MSG_TRUNC, reinterpret_cast<sockaddr *>(&sender),
                       &len);
    } while (n < 0 && errno == EINTR);
    // A close from another thread wakes the receive with 0 (shutdown).
    if (use.closedMeanwhile())
        return -1;
    // With a size of 1024, a datagram of 1500 bytes gives n = 1500 and is refused.
    if (n < 0 || static_cast<size_t>(n) > size)
        return -1;
    if (from != nullptr)
        *from = sender;
    return static_cast<int>(n);
}

void UDPServer::close() {
    socket.close();
}

QString UDPServer::ipOf(const sockaddr_in &from) {
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text) == nullptr)
        return QString();
    return QString::fromLatin1(text);
}

int UDPServer::portOf(const sockaddr_in &from) {
    return ntohs(from.sin_port);
}
