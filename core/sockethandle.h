#pragma once

#include <atomic>
#include <mutex>

// A socket descriptor that one thread may close while others are blocked in a
// call on it. Linux: close() alone wakes no blocked accept/recv, and a number
// closed under a blocked thread may be handed to the next socket opened; so
// close() shuts the socket down first and gives the number back only once the
// last call that uses it has returned. Destroying a handle closes nothing.
class SocketHandle {
public:
    explicit SocketHandle(int fd = -1) : fd(fd) {}
    SocketHandle(const SocketHandle &) = delete;
    SocketHandle &operator=(const SocketHandle &) = delete;

    // The descriptor, or -1 when there is none.
    int get() const { return fd.load(); }
    bool isValid() const { return fd.load() >= 0; }
    // Adopts a descriptor; the previous one, if any, is left alone.
    void set(int newFd) { fd.store(newFd); }

    // Shuts both directions down and closes; returns the close result, or -1
    // when there was no descriptor. With calls still in flight the close is
    // left to the last of them (and 0 is returned).
    int close();
    // Shuts both directions down without closing: blocked calls return.
    int shutdown();

    // Holds the descriptor open for the duration of one system call.
    class Use {
    public:
        explicit Use(const SocketHandle &handle);
        ~Use();
        Use(const Use &) = delete;
        Use &operator=(const Use &) = delete;

        // -1 when the handle had no descriptor.
        int fd() const { return used; }
        // True once the handle was closed after this use began (a blocked
        // call that returned was woken by the close).
        bool closedMeanwhile() const { return used >= 0 && handle.fd.load() != used; }

    private:
        const SocketHandle &handle;
        int used;
    };

private:
    std::atomic<int> fd;
    // Bookkeeping of the calls in flight, also for calls on a const owner.
    mutable std::mutex mutex;
    mutable int users = 0;
    mutable int closeWhenUnused = -1;
};
