#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <vector>

#include "core/readinessstage.h"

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
    // One accepted connection: it waits in the readiness stage until its start
    // (first frame, handshake or request head) has arrived, then a pool worker
    // hands it on or closes it. Returns at once.
    void handleTcp(std::unique_ptr<TCPClient> client);
    // What a pool worker does with a connection that the readiness stage hands
    // on, on the calling thread: reads its start from the socket (within the
    // opening time-out) and hands it on or closes it.
    void serveConnection(std::unique_ptr<TCPClient> client);
    // Closes every connection still waiting for its start and shuts down every
    // one that a worker serves, so that quitting never waits on a silent peer.
    void shutdownOpenConnections();
    // The connections that quitting shuts down: the served ones and the
    // outgoing ones of sends.
    OpenConnections &connections() { return openConnections; }
    // How long a new connection may take for its first frame or handshake (or
    // request head), in all.
    void setFirstBytesTimeout(int ms) { stage.setOpeningTimeout(ms); }
    // Connections waiting in the readiness stage.
    int waitingConnections() const { return stage.waiting(); }

    Quillmar *hub;

private:
    using Clock = std::chrono::steady_clock;
    // On a pool worker: the connection's start has arrived (bytes).
    void handleOpening(std::unique_ptr<TCPClient> client, const QByteArray &bytes,
                       Clock::time_point deadline);
    void handleLegacyFrame(std::unique_ptr<TCPClient> client, std::vector<signed char> &frame, int cmd);
    void handleBrowser(std::unique_ptr<TCPClient> client, const signed char *head,
                       const QByteArray &headBytes, Clock::time_point deadline);

    OpenConnections openConnections;
    ReadinessStage stage;
};
