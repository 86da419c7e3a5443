/*
 * Waits on sockets through one epoll instance, which also holds an eventfd under a reserved key so
 * that wake() can end a wait() in progress. Sockets are registered with a key of the caller's
 * choice, and wait() reports those keys. Since epoll is level-triggered here, a socket with unread
 * bytes is reported again by the next wait() until it is drained or removed.
 */
#include "core/platform/readinesspoller.h"

#include <cerrno>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// The wake-up descriptor's key; every socket key is below it.
constexpr std::uint64_t wakeKey = ~std::uint64_t(0);
constexpr int eventsPerWait = 256;
} // namespace

ReadinessPoller::ReadinessPoller() {
    pollFd = ::epoll_create1(EPOLL_CLOEXEC);
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (pollFd >= 0 && wakeFd >= 0) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = wakeKey;
        ::epoll_ctl(pollFd, EPOLL_CTL_ADD, wakeFd, &event);
    }
}

ReadinessPoller::~ReadinessPoller() {
    if (wakeFd >= 0)
        ::close(wakeFd);
    if (pollFd >= 0)
        ::close(pollFd);
}

bool ReadinessPoller::add(int fd, std::uint64_t key) {
    // The reserved key is refused, as wait() would take such a socket for the wake-up and never
    // report it.
    if (pollFd < 0 || fd < 0 || key == wakeKey)
        return false;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.u64 = key;
    return ::epoll_ctl(pollFd, EPOLL_CTL_ADD, fd, &event) == 0;
}

void ReadinessPoller::remove(int fd) {
    if (pollFd >= 0 && fd >= 0)
        ::epoll_ctl(pollFd, EPOLL_CTL_DEL, fd, nullptr);
}

bool ReadinessPoller::wait(std::vector<std::uint64_t> &ready, int timeoutMs) {
    ready.clear();
    epoll_event events[eventsPerWait];
    const int n = ::epoll_wait(pollFd, events, eventsPerWait, timeoutMs);
    // A signal that interrupts the wait counts as success with nothing ready.
    if (n < 0)
        return errno == EINTR;
    for (int i = 0; i < n; ++i) {
        if (events[i].data.u64 == wakeKey) {
            std::uint64_t count = 0;
            // The first read resets the counter and the next one fails because the descriptor is
            // non-blocking, which ends the loop. Left unread, the counter would make every later
            // wait() return at once.
            while (::read(wakeFd, &count, sizeof count) > 0) {
            }
            continue;
        }
        // epoll_event is packed on x86-64: copy the key out rather than bind
        // a reference to its misaligned member.
        const std::uint64_t key = events[i].data.u64;
        ready.push_back(key);
    }
    return true;
}

void ReadinessPoller::wake() {
    const std::uint64_t one = 1;
    while (::write(wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

int ReadinessPoller::receiveNow(int fd, void *buffer, int len, bool peek) {
    ssize_t n;
    do {
        n = ::recv(fd, buffer, static_cast<size_t>(len), MSG_DONTWAIT | (peek ? MSG_PEEK : 0));
    } while (n < 0 && errno == EINTR);
    if (n >= 0)
        return static_cast<int>(n);
    return (errno == EAGAIN || errno == EWOULDBLOCK) ? -2 : -1;
}

void ReadinessPoller::raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}
