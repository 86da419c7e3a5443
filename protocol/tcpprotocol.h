#pragma once

#include <QString>

#include <atomic>
#include <memory>
#include <vector>

#include "protocol/openconnections.h"
#include "protocol/peerlimits.h"

class DataEnc;
class Device;
class Quillmar;
class TCPClient;

// The TCP side of the peer service: one port for peers and browsers.
class TcpProtocol {
public:
    explicit TcpProtocol(Quillmar *hub);

    // Outgoing peer connection with the magic sent; null when it cannot be made.
    static std::unique_ptr<TCPClient> makeSocket(const QString &ip, int port);
    // Appends the identity block, legacy form (id unchanged), of a local address.
    static void makeDataEnc(const Device &local, DataEnc *enc);

    // The accept loop; returns when an accept fails.
    void createTcpServer();
    // One accepted connection: reads its start and hands it on or closes it.
    void handleTcp(std::unique_ptr<TCPClient> client);
    // Shuts down every connection that a worker still serves, so that quitting
    // never waits on a silent peer.
    void shutdownOpenConnections();
    // The connections that quitting shuts down: the served ones and the
    // outgoing ones of sends.
    OpenConnections &connections() { return openConnections; }
    // How long a new connection may take for its first frame or handshake.
    void setFirstBytesTimeout(int ms) { firstBytesTimeoutMs.store(ms); }

    Quillmar *hub;

private:
    void handleLegacyFrame(std::unique_ptr<TCPClient> client, std::vector<signed char> &frame, int cmd);
    void handleBrowser(std::unique_ptr<TCPClient> client, const signed char *head);

    OpenConnections openConnections;
    std::atomic<int> firstBytesTimeoutMs{PeerLimits::firstBytesTimeoutMs};
};
