#pragma once

#include <cstdint>
#include <vector>

// Waits on many sockets at once for bytes or a hang-up, from one thread, and
// can be woken from any other. Linux: epoll, level-triggered, and an eventfd
// for the wake-up.
class ReadinessPoller {
public:
    ReadinessPoller();
    ~ReadinessPoller();
    ReadinessPoller(const ReadinessPoller &) = delete;
    ReadinessPoller &operator=(const ReadinessPoller &) = delete;

    bool isValid() const { return pollFd >= 0 && wakeFd >= 0; }
    // Watches fd for bytes or a hang-up; key comes back from wait().
    bool add(int fd, std::uint64_t key);
    void remove(int fd);
    // Up to timeoutMs (-1: no limit) for ready sockets or a wake(); the keys of
    // the ready ones go into ready (cleared first). False when waiting failed.
    bool wait(std::vector<std::uint64_t> &ready, int timeoutMs);
    void wake();

    // One receive that never blocks: bytes received (peek: looked at and left
    // in the socket), 0 when the peer closed, -1 on an error, -2 when nothing
    // has arrived.
    static int receiveNow(int fd, void *buffer, int len, bool peek);
    // Lets the process hold as many descriptors as the system allows it (the
    // soft limit is often far below the hard one).
    static void raiseDescriptorLimit();

private:
    int pollFd = -1;
    int wakeFd = -1;
};
