/*
 * Tests the closed flag before passing a send or exact receive on to TCPClient, so a close() from
 * another thread takes effect at the next call, while one already past the test runs on.
 */
#include "core/mtcpclient.h"

MTCPClient::MTCPClient(int fd) : TCPClient(fd) {}

void MTCPClient::throwIfClosed() const {
    if (closed.load())
        throw LException("recv is close");
}

int MTCPClient::send(const void *data, int len, int flags) {
    throwIfClosed();
    return TCPClient::send(data, len, flags);
}

int MTCPClient::recvo(void *buffer, size_t size, int flags) {
    throwIfClosed();
    return TCPClient::recvo(buffer, size, flags);
}

int MTCPClient::recvo(void *buffer, int offset, size_t size, int flags) {
    throwIfClosed();
    return TCPClient::recvo(buffer, offset, size, flags);
}

int MTCPClient::close() {
    // The socket belongs to the connection's owner; only this handle ends.
    closed.store(true);
    // A repeated close gives 1 as well.
    return 1;
}
