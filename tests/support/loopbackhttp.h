/*
 * One class runs the server end on threads of its own, another is the client end a test drives
 * from its own thread, and the helpers below them join the two. A test builds the listener first,
 * asks it for its port, then opens connections to that port or makes one exchange and splits the
 * raw answer. The listener's destructor waits for the handlers, so the HTTP server passed in must
 * outlive it.
 */
#pragma once

// Serves HttpServer::newClient over real loopback connections for tests: a
// listener on 127.0.0.1 with a port chosen by the system, one thread per
// accepted connection that reads the four head bytes as the TCP port does and
// hands the connection over. Clients are plain sockets (RawConnection).

#include "core/tcpclient.h"
#include "http/httpserver.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

class LoopbackHttp {
public:
    explicit LoopbackHttp(HttpServer &server) : server(server) {
        // Process-wide and left in place afterwards: writing to a connection the client has
        // already closed then fails with an error instead of ending the test program.
        signal(SIGPIPE, SIG_IGN);
        listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The port stays 0 here, which makes bind pick a free one; getsockname below reads back
        // which.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::listen(listenFd, 64);
        socklen_t len = sizeof addr;
        ::getsockname(listenFd, reinterpret_cast<sockaddr *>(&addr), &len);
        listenPort = ntohs(addr.sin_port);
        // Started last, because the loop uses the listening socket and the members declared below.
        acceptor = std::thread([this] { acceptLoop(); });
    }

    ~LoopbackHttp() {
        // Set before the shutdown that wakes the blocked accept, so the loop finds the flag when
        // accept fails. The descriptor is closed only after the join, so its number cannot be
        // reused while the loop still holds it.
        stopping = true;
        ::shutdown(listenFd, SHUT_RDWR);
        acceptor.join();
        ::close(listenFd);
        // The acceptor has ended, so the list can no longer grow; handlers never take this mutex,
        // so joining them while holding it cannot deadlock.
        std::lock_guard<std::mutex> lock(mutex);
        for (std::thread &t : workers)
            t.join();
    }

    LoopbackHttp(const LoopbackHttp &) = delete;
    LoopbackHttp &operator=(const LoopbackHttp &) = delete;

    quint16 port() const { return listenPort; }
    int served() const { return servedCount.load(); }

private:
    void acceptLoop() {
        while (!stopping) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (stopping)
                    return;
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex);
            // Finished threads stay in the list until the destructor joins them.
            workers.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd) {
        TCPClient client(fd);
        // Not null-terminated, hence the explicit length below; a request starting "get " is
        // handed over as "GET ". With fewer than four bytes the server is not called.
        char head[4];
        // As the TCP port does: exactly four bytes, upper-cased, handed over.
        if (client.recvo(head, 4) == 4)
            server.newClient(&client, QString::fromLatin1(head, 4).toUpper());
        // The handler may have closed the connection itself; only one still open is closed here.
        if (client.getFd() >= 0)
            client.close();
        // Counted after the close, and also when the head was too short, so this is connections
        // finished, not requests answered.
        ++servedCount;
    }

    HttpServer &server;
    int listenFd = -1;
    quint16 listenPort = 0;
    std::atomic<bool> stopping{false};
    std::atomic<int> servedCount{0};
    std::thread acceptor;
    std::mutex mutex;
    std::vector<std::thread> workers;
};

// A blocking client socket with a deadline on every wait; sourceIp (another
// loopback address such as "127.0.0.2") is the address it connects from.
class RawConnection {
public:
    explicit RawConnection(quint16 port, const char *sourceIp = nullptr) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (sourceIp != nullptr) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, sourceIp, &local.sin_addr);
            ::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local);
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        // Small writes leave at once instead of being held back to be merged, which matters when a
        // request is sent in pieces.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~RawConnection() {
        if (fd >= 0)
            ::close(fd);
    }
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;

    bool isConnected() const { return connected; }
    int descriptor() const { return fd; }

    bool send(const QByteArray &bytes) {
        qint64 sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += n;
        }
        return true;
    }
    // The server reads end of stream, while its answer can still be received.
    void shutdownWrite() { ::shutdown(fd, SHUT_WR); }

    // Everything until the server closes, or until timeoutMs passes.
    QByteArray readAll(int timeoutMs = 10000) {
        QByteArray all;
        QElapsedTimer timer;
        timer.start();
        char buffer[65536];
        for (;;) {
            // Recomputed each round, so the limit covers the whole read and not each wait; a
            // server that trickles bytes cannot extend it.
            const int left = timeoutMs - int(timer.elapsed());
            if (left <= 0) {
                timedOut = true;
                return all;
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0)
                continue;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // A reset ends the read like a normal close: what arrived is returned and timedOut is
            // not set.
            if (n <= 0)
                return all;
            all.append(buffer, int(n));
        }
    }
    // Exactly size bytes, or fewer when the server closes or the time runs out.
    QByteArray readExactly(int size, int timeoutMs = 10000) {
        QByteArray all;
        QElapsedTimer timer;
        timer.start();
        while (all.size() < size) {
            const int left = timeoutMs - int(timer.elapsed());
            if (left <= 0)
                break;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0)
                continue;
            // Asks only for what is missing: with 4 of 10 bytes here it requests 6, leaving later
            // bytes in the socket for the next read.
            QByteArray piece(size - all.size(), Qt::Uninitialized);
            const ssize_t n = ::recv(fd, piece.data(), size_t(piece.size()), 0);
            if (n <= 0)
                break;
            all.append(piece.constData(), int(n));
        }
        return all;
    }
    // True when the server closed (EOF or reset) within timeoutMs.
    bool closedByServer(int timeoutMs = 5000) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        char c;
        // Peeking consumes nothing, but unread data makes this false even if the server has
        // closed, so read the answer first.
        return ::recv(fd, &c, 1, MSG_PEEK) <= 0;
    }

    // Set only by readAll and never cleared; readExactly shows a timeout just by a short result.
    bool timedOut = false;

private:
    int fd = -1;
    bool connected = false;
};

// One request, the whole answer.
inline QByteArray exchange(quint16 port, const QByteArray &request, int timeoutMs = 10000,
                           const char *sourceIp = nullptr) {
    RawConnection connection(port, sourceIp);
    connection.send(request);
    // Returns when the server closes, so an answer on a connection kept open costs the full
    // timeout.
    return connection.readAll(timeoutMs);
}

// Splits an answer into head and body at the first blank line.
struct HttpAnswer {
    explicit HttpAnswer(const QByteArray &raw) {
        const int end = raw.indexOf("\r\n\r\n");
        // Keeps the last header's line end and drops the blank line: with the marker at 21, head
        // is bytes 0 to 22 and body starts at 25. Without a marker everything is head.
        head = end >= 0 ? raw.left(end + 2) : raw;
        body = end >= 0 ? raw.mid(end + 4) : QByteArray();
        statusLine = head.left(head.indexOf("\r\n"));
    }
    QByteArray header(const QByteArray &name) const {
        for (const QByteArray &line : head.split('\n')) {
            const int colon = line.indexOf(':');
            // Names match in any case and the first of duplicates wins; trimming also removes the
            // carriage return left by the split. An absent header and an empty one both give an
            // empty result.
            if (colon > 0 && line.left(colon).toLower() == name.toLower())
                return line.mid(colon + 1).trimmed();
        }
        return QByteArray();
    }
    QList<QByteArray> headerNames() const {
        QList<QByteArray> names;
        const QList<QByteArray> lines = head.split('\n');
        // Starts at 1 to skip the status line; names keep their order, spelling and duplicates.
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines.at(i).indexOf(':');
            if (colon > 0)
                names.append(lines.at(i).left(colon));
        }
        return names;
    }
    QByteArray head;
    QByteArray body;
    QByteArray statusLine;
};
