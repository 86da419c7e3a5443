#include "protocol/tcpprotocol.h"

#include <QByteArrayView>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include "core/byteutils.h"
#include "core/config.h"
#include "core/datadec.h"
#include "core/dataenc.h"
#include "core/device.h"
#include "core/mutils.h"
#include "core/stalltimeout.h"
#include "core/tcpclient.h"
#include "core/tcpserver.h"
#include "core/threadpool.h"
#include "core/timetools.h"
#include "file/fileserver.h"
#include "protocol/legacyfiletransfer.h"
#include "protocol/mediaidpathdbutil.h"
#include "protocol/peerlimits.h"
#include "protocol/portopeningreader.h"
#include "protocol/quillmar.h"
#include "protocol/quillmarwindowsignals.h"
#include "protocol/senderidentity.h"
#include "protocol/webservice.h"

namespace {
using Clock = std::chrono::steady_clock;

// Pause after the magic, before the caller's first frame.
constexpr int afterMagicPauseMs = 10;
// Marks a stream-protocol connection in place of a legacy cmd.
constexpr int streamProtocolMark = -2;
constexpr int dataVersionFloor = 4;

// Closes the connection on every way out that has not handed it on.
struct OwnedConnection {
    explicit OwnedConnection(std::unique_ptr<TCPClient> client) : client(std::move(client)) {}
    OwnedConnection(OwnedConnection &&) noexcept = default;
    OwnedConnection &operator=(OwnedConnection &&) = delete;
    OwnedConnection(const OwnedConnection &) = delete;
    OwnedConnection &operator=(const OwnedConnection &) = delete;
    ~OwnedConnection() {
        if (client)
            client->close();
    }
    std::unique_ptr<TCPClient> take() { return std::move(client); }
    std::unique_ptr<TCPClient> client;
};

// The start of a connection: first the bytes that the readiness stage read,
// then, for a start longer than the stage holds, the socket until the same
// deadline; the time-out of each receive is what is left of it, so a peer
// that trickles bytes cannot stretch it.
class OpeningSource {
public:
    // A view: for a null array it holds no pointer at all, where constData()
    // gives Qt's one-byte shared empty string, which the optimiser's bounds
    // check then sees copied from at an offset.
    OpeningSource(TCPClient &client, QByteArrayView staged, Clock::time_point deadline)
        : client(client), staged(staged), deadline(deadline) {}

    bool read(signed char *buffer, int n) {
        int done = std::min(n, static_cast<int>(staged.size()) - pos);
        if (done > 0) {
            std::memcpy(buffer, staged.data() + pos, static_cast<size_t>(done));
            pos += done;
        }
        while (done < n) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 || !client.setReceiveTimeout(static_cast<int>(left)))
                return false;
            const int got = client.recv(buffer + done, n - done);
            if (got <= 0)
                return false;
            done += got;
        }
        return true;
    }
    // What the stage read beyond the bytes taken so far.
    QByteArray rest() const { return staged.sliced(pos).toByteArray(); }

private:
    TCPClient &client;
    QByteArrayView staged;
    int pos = 0;
    Clock::time_point deadline;
};

// From the hand-over on, every receive and send may stall only so long.
void boundStalls(TCPClient &client) {
    const int stall = StallTimeout::ms();
    client.setReceiveTimeout(stall);
    client.setSendTimeout(stall);
}

// A connection handed on by the readiness stage, on its way to a worker.
struct Handed {
    OwnedConnection connection;
    QByteArray bytes;
    std::chrono::steady_clock::time_point deadline;
    ReadinessStage::WorkerSlot slot;
};

int jsonInt(const QJsonObject &object, const char *key) {
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isDouble() ? value.toInt() : 0;
}

QString jsonText(const QJsonObject &object, const char *key) {
    return object.value(QLatin1String(key)).toString();
}
} // namespace

TcpProtocol::TcpProtocol(Quillmar *hub)
    : hub(hub), stage([] { return std::make_unique<PortOpeningReader>(); },
                      [this](ReadinessStage::Opened &opened) {
                          ThreadPool *const pool = this->hub->threadPool.get();
                          if (pool == nullptr)
                              return false;
                          auto handed = std::make_unique<Handed>(
                              Handed{OwnedConnection(std::move(opened.client)), std::move(opened.bytes),
                                     opened.deadline, std::move(opened.slot)});
                          try {
                              // If the pool refuses the task, destroying it closes the connection.
                              pool->enqueue([this, handed = std::move(handed)]() mutable {
                                  handleOpening(handed->connection.take(), handed->bytes, handed->deadline);
                              });
                          } catch (const std::exception &) {
                              return false;
                          }
                          return true;
                      }) {}

std::unique_ptr<TCPClient> TcpProtocol::makeSocket(const QString &ip, int port) {
    auto client = std::make_unique<TCPClient>(ip, port);
    if (!client->connect(PeerLimits::connectTimeoutMs)) {
        client->close();
        return nullptr;
    }
    signed char magic[4];
    ByteUtils::intToBytes(PeerLimits::magic, magic, 0);
    client->send(magic, 4);
    TimeTools::sleep_ms(afterMagicPauseMs);
    return client;
}

void TcpProtocol::makeDataEnc(const Device &local, DataEnc *enc) {
    SenderIdentity::write(local, Config::instance()->snapshot().uniqueUUid, *enc);
}

void TcpProtocol::createTcpServer() {
    while (hub->running.load()) {
        std::unique_ptr<TCPClient> accepted = hub->tcpServer ? hub->tcpServer->accept() : nullptr;
        if (!accepted)
            return;
        handleTcp(std::move(accepted));
    }
}

void TcpProtocol::shutdownOpenConnections() {
    stage.stop();
    openConnections.shutdownAll();
}

void TcpProtocol::handleTcp(std::unique_ptr<TCPClient> client) {
    stage.add(std::move(client));
}

void TcpProtocol::serveConnection(std::unique_ptr<TCPClient> client) {
    handleOpening(std::move(client), QByteArray(),
                  Clock::now() + std::chrono::milliseconds(stage.openingTimeout()));
}

void TcpProtocol::handleOpening(std::unique_ptr<TCPClient> client, const QByteArray &bytes,
                                Clock::time_point deadline) {
    if (!client)
        return;
    OwnedConnection owned(std::move(client));
    const OpenConnections::Scope watch(openConnections, owned.client->getFd());
    OpeningSource source(*owned.client, bytes, deadline);
    try {
        // The frame buffer is sized by the frame (at most the 2 MiB limit), so
        // browser requests and handshakes do not pay for it.
        signed char head[PeerLimits::frameHeaderBytes] = {};
        if (!source.read(head, 4))
            return;
        if (ByteUtils::bytesToInt(head, 0) != PeerLimits::magic) {
            handleBrowser(owned.take(), head, source.rest(), deadline);
            return;
        }
        if (!source.read(head, 4))
            return;
        const int mark = ByteUtils::bytesToInt(head, 0);
        if (mark == streamProtocolMark) {
            signed char count[4];
            if (!source.read(count, 4))
                return;
            int length = ByteUtils::bytesToInt(count, 0);
            // The byte stream reads a count of -1 as the empty string.
            if (length == -1)
                length = 0;
            if (length < 0 || length > PeerLimits::maxHandshakeBytes)
                return;
            std::vector<signed char> buffer(static_cast<size_t>(length));
            if (!source.read(buffer.data(), length))
                return;
            const QJsonObject handshake =
                QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char *>(buffer.data()), length))
                    .object();
            Device sender;
            // This side's name for the key is "devIP", the stream sender writes "devIp".
            sender.setDevIp(handshake.contains(QLatin1String("devIP")) ? jsonText(handshake, "devIP")
                                                                       : jsonText(handshake, "devIp"));
            sender.setDevName(jsonText(handshake, "devName"));
            sender.setDevMode(jsonInt(handshake, "devMode"));
            sender.setDevPort(jsonInt(handshake, "devPort"));
            sender.setUniqueUUid(jsonText(handshake, "uniqueUUid"));
            const int dataVersion = jsonInt(handshake, "dataVersion");
            sender.setDataVersion(dataVersion <= 3 ? dataVersionFloor : dataVersion);
            sender.setBatteryLevel(jsonInt(handshake, "batteryLevel"));
            sender.setChargeStatus(static_cast<qint8>(jsonInt(handshake, "chargeStatus")));
            boundStalls(*owned.client);
            hub->fileServer.handleVersion1(sender, owned.take());
            return;
        }
        if (!source.read(head + 4, 8))
            return;
        const int length = ByteUtils::bytesToInt(head, 8);
        if (length < 0 || length > PeerLimits::tcpFrameBufferBytes - PeerLimits::frameHeaderBytes)
            return;
        std::vector<signed char> frame(static_cast<size_t>(PeerLimits::frameHeaderBytes) + length);
        ByteUtils::intToBytes(mark, frame.data(), 0);
        ByteUtils::ByteArrCopy(head, 4, frame.data(), 4, 8);
        if (!source.read(frame.data() + PeerLimits::frameHeaderBytes, length))
            return;
        boundStalls(*owned.client);
        handleLegacyFrame(owned.take(), frame, mark);
    } catch (const std::exception &) {
        // The peer closed early or a byte stream failed: the guard closes.
    }
}

void TcpProtocol::handleLegacyFrame(std::unique_ptr<TCPClient> client, std::vector<signed char> &frame,
                                    int cmd) {
    OwnedConnection owned(std::move(client));
    signed char *const buffer = frame.data();
    const int length = ByteUtils::bytesToInt(buffer, 8);
    const int count = ByteUtils::bytesToInt(buffer, 4);
    DataDec dec(buffer, PeerLimits::frameHeaderBytes + length);

    // The TCP first frame takes the device id whole: no "-" rule here.
    const Device device = SenderIdentity::read(dec, false);
    hub->deviceManager.addDevice(device);

    switch (cmd) {
    case 1101: {
        const bool scrambled = dec.getBool();
        hub->legacyFileTransfer.readOffer(device, count, scrambled, owned.take());
        return;
    }
    case 1105: {
        const QString message = mUtils::decMessage(dec.getText(), Config::instance()->snapshot().messageKey);
        QuillmarWindowSignals *const window = QuillmarWindowSignals::getInstance();
        if (window != nullptr)
            emit window->sigNewMessage(device, message, true);
        return;
    }
    case 1106: {
        // No more ids than the frame holds behind the identity.
        const int wanted = std::clamp(count, 0, dec.remaining() / PeerLimits::mediaIdBytes);
        std::vector<long long> missing;
        {
            // One use of the index for the whole frame.
            MediaIdPathDBUtil index;
            for (int i = 0; i < wanted; ++i) {
                const long long id = dec.getLong();
                if (!index.isIdExists(id))
                    missing.push_back(id);
            }
        }
        // The answer is never longer than the request: its ids came from it.
        DataEnc answer(buffer, static_cast<int>(frame.size()));
        answer.setCmd(1106).setCount(static_cast<int>(missing.size()));
        for (const long long id : missing)
            answer.putLong(id);
        const signed char *frame = answer.getData();
        owned.client->sendAll(frame, static_cast<size_t>(answer.getDataLen()));
        return;
    }
    default:
        return;
    }
}

void TcpProtocol::handleBrowser(std::unique_ptr<TCPClient> client, const signed char *head,
                                const QByteArray &headBytes, Clock::time_point deadline) {
    OwnedConnection owned(std::move(client));
    int end = 0;
    while (end < 4 && head[end] != 0)
        ++end;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(head), end).toUpper();
    if (!Config::instance()->snapshot().web_service || !hub->httpServer)
        return;
    if (!text.startsWith(QLatin1String("GET")) && !text.startsWith(QLatin1String("POST")))
        return;
    // The HTTP server closes the socket; the guard's second close does nothing.
    hub->httpServer->handOverBrowser(owned.client.get(), text, headBytes, deadline);
}
