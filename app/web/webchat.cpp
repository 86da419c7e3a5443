#include "app/web/webchat.h"

#include "app/web/addressshares.h"
#include "app/web/lhttpserver.h"
#include "core/device.h"
#include "core/tcpclient.h"
#include "http/httpplatform.h"
#include "http/lwebsocketserver.h"
#include "http/request.h"
#include "http/response.h"
#include "protocol/quillmar.h"
#include "protocol/quillmarwindowsignals.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Each conversation holds a pool worker: one address gets only a share of them.
AddressShares &conversations() {
    static AddressShares places(maxWebSocketConversations, maxWebSocketConversationsPerAddress);
    return places;
}

// Keepalive: silent for 30 s, then 3 probes 10 s apart end a page that left.
constexpr int keepAliveIdleSeconds = 30;
constexpr int keepAliveIntervalSeconds = 10;
// A page that vanishes without closing is noticed after about 30 + 3 x 10 = 60 seconds; until then
// it keeps its place.
constexpr int keepAliveProbes = 3;

void relayText(const QJsonObject &command, const QString &clientIp) {
    const QString message = command.value(QStringLiteral("message")).toString();
    const QString selected = command.value(QStringLiteral("selectedDevice")).toString();
    const bool isClip = command.value(QStringLiteral("isClip")).toBool(false);
    QString label = QStringLiteral("全部设备");
    Quillmar *hub = Quillmar::getInstance();
    if (hub != nullptr) {
        if (!selected.isEmpty()) {
            // Copied under "mMapMutex", released before the send.
            const std::map<std::string, Device> devices = hub->copyOnLineDevices();
            const auto found = devices.find(selected.toStdString());
            if (found != devices.end()) {
                // broadcastMessage() gets a pointer to this local copy, which has to live until
                // the call returns.
                const Device device = found->second;
                hub->udpProtocol.broadcastMessage(&device, message, isClip, false);
                label = device.getDevName();
            }
        } else {
            hub->udpProtocol.broadcastMessage(nullptr, message, isClip, false);
        }
    }
    Device shown;
    shown.setDevName(label + QStringLiteral(" <- ") + clientIp);
    shown.setDevMode(2);
    if (QuillmarWindowSignals *window = QuillmarWindowSignals::getInstance())
        emit window->sigNewMessage(shown, message, false);
}

} // namespace

int openWebSocketConversations() {
    return conversations().taken();
}

void webSocketChat(Request *request, Response *response) {
    // Without a key there is no handshake to answer: the connection is closed.
    if (request->getHeaderValue(QStringLiteral("Sec-WebSocket-Key")).isEmpty())
        return;
    const AddressShares::Place place(conversations(), request->getClientIP());
    if (!place.isTaken()) {
        response->writeStatus(503, QStringLiteral("Service Unavailable"));
        return;
    }
    HttpPlatform::keepAlive(request->getTcpClient()->getFd(), keepAliveIdleSeconds, keepAliveIntervalSeconds,
                            keepAliveProbes);
    LWebSocketServer conversation(request, response);
    {
        const LHttpServer::Registration registration(&conversation);
        LHttpServer::sendDeviceList();
        while (!conversation.isClosed()) {
            const QByteArray frame = conversation.readFrame();
            if (frame.isEmpty())
                break;
            const QJsonObject command = QJsonDocument::fromJson(frame).object();
            if (command.value(QStringLiteral("cmd")).toInt(0) == LHttpServer::SEND_MSSAGE)
                relayText(command, request->getClientIP());
        }
    }
    conversation.close();
}
