#include "core/tcpserver.h"

#include "core/limits.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// The system's largest accept queue. A short queue overflows under a burst of
// short requests, and each lost handshake costs the client a retransmission.
// Linux: listen() cuts a larger backlog down to net.core.somaxconn, whatever
// SOMAXCONN says.
int systemBacklog() {
    int value = 0;
    if (FILE *f = std::fopen("/proc/sys/net/core/somaxconn", "re")) {
        if (std::fscanf(f, "%d", &value) != 1)
            value = 0;
        std::fclose(f);
    }
    return value > 0 ? value : Limits::listenBacklogFallback;
}

bool listenOn(int s, const sockaddr *addr, socklen_t len) {
    const int one = 1;
    if (::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        return false;
    return ::bind(s, addr, len) == 0 && ::listen(s, systemBacklog()) == 0;
}

// Failures of one pending connection or of a momentary shortage, after which
// the listener itself is still fine.
bool isTemporary(int error) {
    switch (error) {
    case EINTR:
    case EAGAIN:
    case ECONNABORTED:
    case EPROTO:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EPERM:
        return true;
    default:
        return false;
    }
}

bool needsPause(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

} // namespace

TCPServer::TCPServer(int port) : port(port) {}

TCPServer::~TCPServer() {
    close();
}

int TCPServer::bind() {
    // Listeners are non-blocking: poll() says which one is ready, and a
    // connection that vanished between poll() and accept() must not block
    // the loop on one listener while the other has a connection waiting.
    const int s4 = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    socket4.set(s4);
    if (s4 < 0)
        return -1;
    sockaddr_in addr4{};
    addr4.sin_family = AF_INET;
    addr4.sin_port = htons(static_cast<uint16_t>(port));
    addr4.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!listenOn(s4, reinterpret_cast<const sockaddr *>(&addr4), sizeof addr4))
        return -1;

    const int s6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s6 < 0)
        return errno == EAFNOSUPPORT ? 1 : -1; // no IPv6 on this machine: IPv4 alone serves
    socket6.set(s6);
    // Linux defaults to dual-stack sockets, which would claim the IPv4 port too.
    const int one = 1;
    if (::setsockopt(s6, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0)
        return -1;
    sockaddr_in6 addr6{};
    addr6.sin6_family = AF_INET6;
    addr6.sin6_port = htons(static_cast<uint16_t>(port));
    addr6.sin6_addr = in6addr_any;
    if (!listenOn(s6, reinterpret_cast<const sockaddr *>(&addr6), sizeof addr6)) {
        if (errno == EADDRNOTAVAIL || errno == EAFNOSUPPORT) {
            socket6.close();
            return 1;
        }
        return -1;
    }
    return 1;
}

std::unique_ptr<TCPClient> TCPServer::accept() {
    SocketHandle::Use use4(socket4);
    SocketHandle::Use use6(socket6);
    for (;;) {
        if (use4.closedMeanwhile() || use6.closedMeanwhile())
            return nullptr;
        pollfd fds[2];
        nfds_t count = 0;
        for (const int s : {use4.fd(), use6.fd()}) {
            if (s >= 0)
                fds[count++] = pollfd{s, POLLIN, 0};
        }
        if (count == 0)
            return nullptr;
        const int ready = ::poll(fds, count, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return nullptr;
        }
        if (use4.closedMeanwhile() || use6.closedMeanwhile())
            return nullptr;
        // IPv4 first: with connections pending on both, IPv6 waits for the next call.
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0)
                continue;
            if (fds[i].revents & (POLLERR | POLLNVAL))
                return nullptr;
            const int client = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
                return std::make_unique<TCPClient>(client);
            const int error = errno;
            if (!isTemporary(error))
                return nullptr;
            if (needsPause(error))
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            break;
        }
    }
}

void TCPServer::close() {
    socket4.close();
    socket6.close();
}
