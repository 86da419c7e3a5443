#pragma once

#include <map>
#include <mutex>

// The connections that pool workers are serving. Each entry keeps a second
// descriptor of its socket, so shutting it down never reaches a descriptor
// number that was closed and reused meanwhile.
class OpenConnections {
public:
    OpenConnections() = default;
    ~OpenConnections();
    OpenConnections(const OpenConnections &) = delete;
    OpenConnections &operator=(const OpenConnections &) = delete;

    // Starts watching the socket behind fd; returns a ticket, or -1.
    int add(int fd);
    // Stops watching; the socket itself is left to its owner.
    void remove(int ticket);
    // Shuts down both directions of every watched socket, and of every one
    // added later: blocked reads return.
    void shutdownAll();
    int size() const;

    // Watches one connection for the life of the scope.
    class Scope {
    public:
        Scope(OpenConnections &connections, int fd) : connections(connections), ticket(connections.add(fd)) {}
        ~Scope() { connections.remove(ticket); }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        OpenConnections &connections;
        int ticket;
    };

private:
    mutable std::mutex mutex;
    std::map<int, int> watched; // ticket -> own descriptor
    int nextTicket = 0;
    bool closing = false;
};
