/*
 * Wraps the Linux socket and file calls behind the HTTP server's platform interface.
 * openRegularFile yields a descriptor and size fit for sendFile, and closeFile releases it. No
 * state outlives a call; sendFile changes the calling thread's signal mask only while it runs.
 */
#include "http/httpplatform.h"

#include <QFile>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

int HttpPlatform::peekFlag() {
    return MSG_PEEK;
}

void HttpPlatform::shutdownSend(int socketFd) {
    if (socketFd >= 0)
        ::shutdown(socketFd, SHUT_WR);
}

void HttpPlatform::keepAlive(int socketFd, int idleSeconds, int intervalSeconds, int probes) {
    if (socketFd < 0)
        return;
    // With idle 30, interval 10 and 3 probes, a vanished peer is noticed after about 60 seconds.
    const int on = 1;
    ::setsockopt(socketFd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(socketFd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
    ::setsockopt(socketFd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds);
    ::setsockopt(socketFd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

int HttpPlatform::openRegularFile(const QString &path, qint64 &size) {
    size = 0;
    const QByteArray native = QFile::encodeName(path);
    // An embedded NUL would end the C string early and open a different path.
    if (native.isEmpty() || native.contains('\0'))
        return -1;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    // Checking the open descriptor, not the path, ensures that the file tested is the file served.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    size = static_cast<qint64>(st.st_size);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

void HttpPlatform::closeFile(int fileFd) {
    if (fileFd >= 0)
        ::close(fileFd);
}

namespace {

// sendfile has no MSG_NOSIGNAL: a peer that went away would raise SIGPIPE and
// end the process. Block it on this thread for the call and swallow the one
// the call raised, leaving the process-wide disposition alone.
class SigPipeBlock {
public:
    SigPipeBlock() {
        sigemptyset(&pipeSet);
        sigaddset(&pipeSet, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // A SIGPIPE already pending belongs to someone else and must survive this block.
        wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeSet, &oldMask);
    }
    ~SigPipeBlock() {
        // Must come before the mask is restored, or the signal would be delivered then; the zero
        // time-out keeps this from waiting.
        if (raised && !wasPending) {
            const timespec zero{0, 0};
            sigtimedwait(&pipeSet, nullptr, &zero);
        }
        pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    }
    void noteEpipe() { raised = true; }

private:
    sigset_t pipeSet;
    sigset_t oldMask;
    bool wasPending = false;
    bool raised = false;
};

} // namespace

qint64 HttpPlatform::sendFile(int socketFd, int fileFd, qint64 offset, qint64 length) {
    SigPipeBlock block;
    qint64 sent = 0;
    off_t pos = static_cast<off_t>(offset);
    while (sent < length) {
        // At most 1 GiB per call: 2.5 GiB goes out as 1, 1 and 0.5 if no call falls short.
        // sendfile advances pos itself, so a short send resumes at the right byte.
        const size_t piece = static_cast<size_t>(qMin<qint64>(length - sent, 1 << 30));
        const ssize_t n = ::sendfile(socketFd, fileFd, &pos, piece);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EPIPE)
                block.noteEpipe();
            // Earlier pieces may already have reached the socket, yet the result is still -1, not
            // a partial count.
            return -1;
        }
        if (n == 0)
            break; // the file shrank after its size was taken
        sent += n;
    }
    return sent;
}
