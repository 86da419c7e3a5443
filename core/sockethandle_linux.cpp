#include "core/sockethandle.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int closeOnce(int fd) {
    // Linux releases the descriptor even when close() reports EINTR; retrying
    // could close a number that another thread has just been given.
    const int result = ::close(fd);
    return (result == 0 || errno == EINTR) ? 0 : -1;
}

} // namespace

int SocketHandle::close() {
    std::lock_guard<std::mutex> lock(mutex);
    const int old = fd.exchange(-1);
    if (old < 0)
        return -1;
    // Linux: close() does not wake a thread blocked on the socket; shut down first.
    ::shutdown(old, SHUT_RDWR);
    if (users > 0) {
        closeWhenUnused = old;
        return 0;
    }
    return closeOnce(old);
}

int SocketHandle::shutdown() {
    Use use(*this);
    if (use.fd() < 0)
        return -1;
    return ::shutdown(use.fd(), SHUT_RDWR);
}

SocketHandle::Use::Use(const SocketHandle &handle) : handle(handle) {
    std::lock_guard<std::mutex> lock(handle.mutex);
    used = handle.fd.load();
    if (used >= 0)
        ++handle.users;
}

SocketHandle::Use::~Use() {
    if (used < 0)
        return;
    std::lock_guard<std::mutex> lock(handle.mutex);
    if (--handle.users == 0 && handle.closeWhenUnused >= 0) {
        closeOnce(handle.closeWhenUnused);
        handle.closeWhenUnused = -1;
    }
}
