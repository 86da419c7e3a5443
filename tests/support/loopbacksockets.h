#pragma once

// Plain POSIX loopback sockets for the socket tests: the far side of a
// connection is built without the classes under test.

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace LoopbackSockets {

inline bool isOpenDescriptor(int fd) {
    return fd >= 0 && ::fcntl(fd, F_GETFD) != -1;
}

// A port that is free right now for both TCP on 127.0.0.1 and ::1 (and UDP
// when asked); the test binds it at once after.
inline int freePort(int type = SOCK_STREAM) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int s = ::socket(AF_INET, type, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        int port = -1;
        if (::bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
            port = ntohs(addr.sin_port);
        ::close(s);
        if (port <= 0)
            continue;
        const int s6 = ::socket(AF_INET6, type, 0);
        sockaddr_in6 addr6{};
        addr6.sin6_family = AF_INET6;
        addr6.sin6_port = htons(static_cast<uint16_t>(port));
        addr6.sin6_addr = in6addr_loopback;
        const int one = 1;
        ::setsockopt(s6, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        const bool free6 = s6 < 0 || ::bind(s6, reinterpret_cast<sockaddr *>(&addr6), sizeof addr6) == 0;
        if (s6 >= 0)
            ::close(s6);
        if (free6)
            return port;
    }
    return -1;
}

// Connects to 127.0.0.1 or ::1 at port; -1 on failure.
inline int connectTo(const char *ip, int port) {
    const bool v6 = QString::fromLatin1(ip).contains(QLatin1Char(':'));
    const int s = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    int result = -1;
    if (v6) {
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        addr.sin6_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET6, ip, &addr.sin6_addr);
        result = ::connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    } else {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, ip, &addr.sin_addr);
        result = ::connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    }
    if (result != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// Sends everything; false when the connection failed.
inline bool sendAll(int fd, const QByteArray &bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Reads up to n bytes, stopping early at a close or when nothing arrives for
// timeoutMs.
inline QByteArray receive(int fd, int n, int timeoutMs = 5000) {
    QByteArray out;
    char buffer[65536];
    while (out.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            break;
        const ssize_t got =
            ::recv(fd, buffer, std::min<size_t>(sizeof buffer, static_cast<size_t>(n - out.size())), 0);
        if (got <= 0)
            break;
        out.append(buffer, static_cast<qsizetype>(got));
    }
    return out;
}

// True when the peer of fd has closed (end of stream readable within timeoutMs).
inline bool seesClose(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return false;
    char c;
    return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// One connected pair on 127.0.0.1: `client` is meant to be wrapped by the code
// under test (which then closes it), `peer` is the far side, closed here.
class Pair {
public:
    Pair() {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
            ::listen(listener, 1) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) == 0) {
            client = connectTo("127.0.0.1", ntohs(addr.sin_port));
            peer = ::accept(listener, nullptr, nullptr);
        }
        ::close(listener);
    }
    ~Pair() { closePeer(); }
    Pair(const Pair &) = delete;
    Pair &operator=(const Pair &) = delete;

    bool isValid() const { return client >= 0 && peer >= 0; }
    void closePeer() {
        if (peer >= 0)
            ::close(peer);
        peer = -1;
    }

    int client = -1;
    int peer = -1;
};

} // namespace LoopbackSockets
