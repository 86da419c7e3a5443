/*
 * Runs the blocking calls of one IPv4 or IPv6 connection on Linux. Calls that touch the socket
 * hold a SocketHandle::Use meanwhile, so a close() from another thread wakes them but cannot
 * release the descriptor number under them. Single sends and receives restart after a signal and
 * report failure as -1; sendAll, recvo, read and skip are built on these. An outgoing connection
 * goes through connect(), which may switch to non-blocking mode for a bounded wait and then
 * switches back.
 */
#include "core/tcpclient.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Splits milliseconds into the seconds and microseconds of a timeval: 1500 becomes 1 s and 500000
// us. Zero is passed on and means no time-out; a missing descriptor or a negative time is refused.
bool setTimeout(int fd, int option, int ms) {
    if (fd < 0 || ms < 0)
        return false;
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

// Waits for a connect() in progress (started non-blocking, or interrupted by
// a signal, when it goes on in the background) and returns its outcome; a
// negative timeout waits as long as the system tries.
bool finishConnect(int fd, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // Fixed once, so signals that interrupt the poll cannot stretch the wait: with 3000 ms and a
    // signal after 1200, the next poll gets about 1800.
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do {
        int wait = -1;
        if (timeoutMs >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = static_cast<int>(std::max<long long>(left, 0));
        }
        ready = ::poll(&p, 1, wait);
    } while (ready < 0 && errno == EINTR);
    // Zero means the time ran out, negative that poll itself failed.
    if (ready <= 0)
        return false;
    // A socket also becomes writable when its connect has failed, so only SO_ERROR tells success
    // from refusal.
    int error = 0;
    socklen_t len = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
}

} // namespace

TCPClient::TCPClient(int fd) : fd(fd), port(-1), connected(true) {}

TCPClient::TCPClient(QString ip, int port) : ip(std::move(ip)), port(port), connected(false) {}

bool TCPClient::connect() {
    return connect(-1);
}

// The new descriptor goes into fd first, so close() from another thread can end the attempt. After
// a failure it stays there until the owner calls close().
bool TCPClient::connect(int timeoutMs) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    fd.set(s);
    connected = false;
    if (s < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (port < 0 || port > 65535 || ::inet_pton(AF_INET, ip.toLatin1().constData(), &addr.sin_addr) != 1)
        return false;
    SocketHandle::Use use(fd);
    if (use.fd() < 0)
        return false;
    const int flags = ::fcntl(use.fd(), F_GETFL, 0);
    // True only when the switch to non-blocking really worked; otherwise the connect below blocks
    // and the system's own limit applies.
    const bool bounded = timeoutMs >= 0 && flags >= 0 && ::fcntl(use.fd(), F_SETFL, flags | O_NONBLOCK) == 0;
    if (::connect(use.fd(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0)
        connected = true;
    else if (errno == EINTR || (bounded && errno == EINPROGRESS))
        connected = finishConnect(use.fd(), bounded ? timeoutMs : -1);
    // The rest of the connection's life is blocking, as every caller expects.
    if (bounded)
        ::fcntl(use.fd(), F_SETFL, flags);
    return connected;
}

int TCPClient::send(const void *data, int len, int flags) {
    SocketHandle::Use use(fd);
    if (use.fd() < 0 || len < 0)
        return -1;
    ssize_t n;
    do {
        // A peer that has gone must not raise SIGPIPE and end the process.
        n = ::send(use.fd(), data, static_cast<size_t>(len), flags | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int>(n);
}

bool TCPClient::sendAll(const void *data, size_t len) {
    const auto *bytes = static_cast<const char *>(data);
    while (len > 0) {
        // send() takes an int length, so a larger buffer goes out in pieces of at most INT_MAX
        // bytes.
        const int piece = static_cast<int>(std::min<size_t>(len, INT_MAX));
        const int n = send(bytes, piece, 0);
        // Zero counts as failure too, since going on without progress could loop forever.
        if (n <= 0)
            return false;
        bytes += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

int TCPClient::send(char c) {
    return send(&c, 1, 0);
}

int TCPClient::read() {
    // Unsigned, so that the byte 0xFF comes back as 255 and cannot be mistaken for the -1 of a
    // failure.
    unsigned char c = 0;
    const int n = recv(&c, 1, 0);
    return n == 1 ? c : -1;
}

int TCPClient::recv(void *buffer, int len, int flags) {
    SocketHandle::Use use(fd);
    if (use.fd() < 0 || len < 0)
        return -1;
    ssize_t n;
    do {
        n = ::recv(use.fd(), buffer, static_cast<size_t>(len), flags);
    } while (n < 0 && errno == EINTR);
    // Woken by a close from another thread: that is a failure, not a peer's close.
    if (n == 0 && len > 0 && use.closedMeanwhile())
        return -1;
    return n < 0 ? -1 : static_cast<int>(n);
}

// Collects partial receives until size bytes are in. On -1 or 0 the buffer may already hold some
// bytes, but their number is not reported. The success value is capped at INT_MAX.
int TCPClient::recvo(void *buffer, size_t size, int flags) {
    auto *out = static_cast<char *>(buffer);
    size_t remaining = size;
    while (remaining > 0) {
        const int piece = static_cast<int>(std::min<size_t>(remaining, INT_MAX));
        const int n = recv(out, piece, flags);
        if (n < 0)
            return -1;
        if (n == 0)
            return 0;
        out += n;
        remaining -= static_cast<size_t>(n);
    }
    return static_cast<int>(std::min<size_t>(size, INT_MAX));
}

int TCPClient::recvo(void *buffer, int offset, size_t size, int flags) {
    return recvo(static_cast<char *>(buffer) + offset, size, flags);
}

// Reads into a scratch buffer: for n = 2500 it asks for at most 1024 bytes at a time and never for
// more than is left, so bytes after the skipped ones stay unread. A negative n skips nothing.
long long TCPClient::skip(long long n) {
    char scratch[1024];
    long long done = 0;
    while (done < n) {
        const int piece = static_cast<int>(std::min<long long>(n - done, sizeof scratch));
        const int got = recv(scratch, piece, 0);
        // An error gives 0 even after some bytes were discarded, whereas a peer that closes early
        // gives the count so far.
        if (got < 0)
            return 0;
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

int TCPClient::close() {
    return fd.close();
}

QString TCPClient::getRemoteIP() const {
    SocketHandle::Use use(fd);
    const int s = use.fd();
    if (s < 0)
        return QString();
    // Large enough for either address family; the family the system fills in decides how it is
    // read below.
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(s, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return QString();
    char text[INET6_ADDRSTRLEN] = {};
    const void *raw = nullptr;
    if (addr.ss_family == AF_INET)
        raw = &reinterpret_cast<const sockaddr_in *>(&addr)->sin_addr;
    else if (addr.ss_family == AF_INET6)
        raw = &reinterpret_cast<const sockaddr_in6 *>(&addr)->sin6_addr;
    // raw is still null for a family other than IPv4 and IPv6, which gives an empty string like
    // the other failures.
    if (raw == nullptr || ::inet_ntop(addr.ss_family, raw, text, sizeof text) == nullptr)
        return QString();
    return QString::fromLatin1(text);
}

bool TCPClient::setReceiveTimeout(int ms) {
    SocketHandle::Use use(fd);
    // Without a descriptor use.fd() is -1, which setTimeout refuses.
    return setTimeout(use.fd(), SO_RCVTIMEO, ms);
}

bool TCPClient::setSendTimeout(int ms) {
    SocketHandle::Use use(fd);
    return setTimeout(use.fd(), SO_SNDTIMEO, ms);
}

void TCPClient::shutdown() {
    fd.shutdown();
}
