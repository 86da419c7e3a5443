#include "protocol/openconnections.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

OpenConnections::~OpenConnections() {
    for (const auto &entry : watched)
        ::close(entry.second);
}

int OpenConnections::add(int fd) {
    if (fd < 0)
        return -1;
    // Close-on-exec like the socket itself: a program started meanwhile must
    // not hold the connection open after its owner closes it.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return -1;
    const std::lock_guard<std::mutex> lock(mutex);
    if (closing)
        ::shutdown(own, SHUT_RDWR);
    const int ticket = nextTicket++;
    watched.emplace(ticket, own);
    return ticket;
}

void OpenConnections::remove(int ticket) {
    int own = -1;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const auto found = watched.find(ticket);
        if (found == watched.end())
            return;
        own = found->second;
        watched.erase(found);
    }
    ::close(own);
}

void OpenConnections::shutdownAll() {
    const std::lock_guard<std::mutex> lock(mutex);
    closing = true;
    // shutdown() acts on the socket, not on the descriptor: the owner's blocked
    // call returns although it uses another descriptor of the same socket.
    for (const auto &entry : watched)
        ::shutdown(entry.second, SHUT_RDWR);
}

int OpenConnections::size() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(watched.size());
}
