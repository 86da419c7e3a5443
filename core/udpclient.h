#pragma once

#include "core/sockethandle.h"

#include <QString>

// A short-lived UDP socket bound to one local IPv4 address, allowed to
// broadcast once the bind succeeded.
class UDPClient {
public:
    explicit UDPClient(const QString &localIp);
    ~UDPClient();
    UDPClient(const UDPClient &) = delete;
    UDPClient &operator=(const UDPClient &) = delete;

    int sendto(const QString &ip, int port, const void *data, int len, int flags = 0);
    int close();

private:
    SocketHandle socket;
};
