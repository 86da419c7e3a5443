#pragma once

#include <QString>
#include <QtGlobal>

// The few socket and file calls of the HTTP server that differ between platforms.
class HttpPlatform {
public:
    HttpPlatform() = delete;

    // The receive flag that looks at arrived bytes without taking them.
    static int peekFlag();
    // Shuts the sending side of a socket only (half-close).
    static void shutdownSend(int socketFd);
    // Probes an idle connection with TCP keepalive, so that a peer gone from
    // the network (a phone that left the Wi-Fi) ends a blocked receive.
    static void keepAlive(int socketFd, int idleSeconds, int intervalSeconds, int probes);
    // Opens a regular file for reading without blocking on a FIFO or device;
    // -1 for anything else or a failure. The caller owns the descriptor.
    static int openRegularFile(const QString &path, qint64 &size);
    static void closeFile(int fileFd);
    // Sends up to length bytes of a file from offset straight to the socket:
    // bytes sent (less at end of file), or -1 after a failed send.
    static qint64 sendFile(int socketFd, int fileFd, qint64 offset, qint64 length);
};
