/*
 * A termination signal becomes one byte in a socket pair, whose other end wakes the event loop
 * through a notifier so that the quit happens in ordinary code. The constructor creates the pair
 * before installing the handlers, and the destructor takes both apart in reverse.
 */
#include "app/quitonsignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// A signal handler may only write to a descriptor; the event loop reads the
// other end and quits outside the handler.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    const ssize_t written = ::write(signalPipe[0], &byte, 1);
    (void)written;
}
} // namespace

QuitOnSignals::QuitOnSignals(QObject *parent) : QObject(parent) {
    // Without a pair no handler is installed, so both signals keep the behaviour they had.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        return;
    }
    notifier = std::make_unique<QSocketNotifier>(signalPipe[1], QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, &QuitOnSignals::handleSignal);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

QuitOnSignals::~QuitOnSignals() {
    // The default actions come back first, so a late signal cannot write to a closed or reused
    // descriptor.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    notifier.reset();
    for (int &fd : signalPipe) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

void QuitOnSignals::handleSignal() {
    char byte = 0;
    const ssize_t got = ::read(signalPipe[1], &byte, 1);
    (void)got;
    QCoreApplication::quit();
}
