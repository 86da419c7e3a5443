#pragma once

#include "core/tcpclient.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

// An in-memory connection for the fuzzers: one end of a socket pair, whose
// other end has already sent the input and shut down, so every read ends.
class FuzzConnection {
public:
    FuzzConnection(const uint8_t *data, size_t size) : FuzzConnection(nullptr, 0, data, size) {}
    // prefix, then data, as one stream.
    FuzzConnection(const uint8_t *prefix, size_t prefixSize, const uint8_t *data, size_t size) {
        static const bool ignored = [] {
            signal(SIGPIPE, SIG_IGN);
            return true;
        }();
        (void)ignored;
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
            return;
        // Room for the whole input and whatever the server answers.
        const int room = 4 * 1024 * 1024;
        setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
        setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
        sendAll(fds[0], prefix, prefixSize);
        sendAll(fds[0], data, size);
        ::shutdown(fds[0], SHUT_WR);
        peer = fds[0];
        client = std::make_unique<TCPClient>(fds[1]);
    }
    ~FuzzConnection() {
        if (client)
            client->close();
        if (peer >= 0)
            ::close(peer);
    }
    FuzzConnection(const FuzzConnection &) = delete;
    FuzzConnection &operator=(const FuzzConnection &) = delete;

    TCPClient *get() const { return client.get(); }
    // For code that takes the connection over (and closes it).
    std::unique_ptr<TCPClient> take() { return std::move(client); }
    // What the server sent, once it has closed its side.
    std::string answer() const { return receive(false); }
    // What the server sends until it has closed its side, waiting for that:
    // for a connection handed to a worker, its close is the end of the
    // input's handling. A server that keeps it past closeBoundSeconds hangs,
    // and that is reported as a crash of this input.
    std::string answerAtClose() const { return receive(true); }

    static constexpr int closeBoundSeconds = 60;

private:
    std::string receive(bool untilClosed) const {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point bound = Clock::now() + std::chrono::seconds(closeBoundSeconds);
        std::string all;
        char buffer[65536];
        while (peer >= 0) {
            const ssize_t n = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                all.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n == 0 || !untilClosed || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                break;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(bound - Clock::now());
            if (left.count() <= 0) {
                std::fprintf(stderr, "The server kept the connection open for %d s after the input ended.\n",
                             closeBoundSeconds);
                std::abort();
            }
            pollfd waiting{peer, POLLIN, 0};
            ::poll(&waiting, 1, static_cast<int>(left.count()));
        }
        return all;
    }

    static void sendAll(int fd, const uint8_t *data, size_t size) {
        size_t sent = 0;
        while (sent < size) {
            const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
    }

    int peer = -1;
    std::unique_ptr<TCPClient> client;
};
