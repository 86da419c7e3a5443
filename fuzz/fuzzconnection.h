#pragma once

#include "core/tcpclient.h"

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

// An in-memory connection for the fuzzers: one end of a socket pair, whose
// other end has already sent the input and shut down, so every read ends.
class FuzzConnection {
public:
    FuzzConnection(const uint8_t *data, size_t size) {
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
        size_t sent = 0;
        while (sent < size) {
            const ssize_t n = ::send(fds[0], data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
        ::shutdown(fds[0], SHUT_WR);
        peer = fds[0];
        client = new TCPClient(fds[1]);
    }
    ~FuzzConnection() {
        if (client != nullptr) {
            client->close();
            delete client;
        }
        if (peer >= 0)
            ::close(peer);
    }
    FuzzConnection(const FuzzConnection &) = delete;
    FuzzConnection &operator=(const FuzzConnection &) = delete;

    TCPClient *get() const { return client; }
    // What the server sent, once it has closed its side.
    std::string answer() const {
        std::string all;
        char buffer[65536];
        ssize_t n;
        while (peer >= 0 && (n = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            all.append(buffer, static_cast<size_t>(n));
        return all;
    }

private:
    int peer = -1;
    TCPClient *client = nullptr;
};
