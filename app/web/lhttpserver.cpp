#include "app/web/lhttpserver.h"

#include "core/config.h"
#include "core/stringlockmanager.h"
#include "http/lwebsocketserver.h"
#include "protocol/quillmar.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <mutex>

std::vector<LWebSocketServer *> LHttpServer::websockets;

namespace {

std::mutex &websocketsLock() {
    return StringLockManager::getStringLock(LockNames::websockets);
}

QByteArray compact(const QJsonObject &object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// With no page open a broadcast does nothing, so it need not build its JSON
// (the peer service calls sendDeviceList on every datagram). A page that opens
// meanwhile is sent the device list by its own conversation.
bool anyOpen(const std::vector<LWebSocketServer *> &list) {
    std::lock_guard<std::mutex> lock(websocketsLock());
    return !list.empty();
}

} // namespace

LHttpServer::LHttpServer(Quillmar *hub) : hub(hub), mediaScan(scanImages()) {}

WebServiceFactory LHttpServer::factory() {
    return [](Quillmar *hub) -> std::unique_ptr<WebService> { return std::make_unique<LHttpServer>(hub); };
}

void LHttpServer::reportChatItem(const WebChatItem &item) {
    sendWebSocketMessage(item.message, item.devName, item.filePath, item.messageType, item.devType,
                         item.fileSize, item.isLeft, item.isClip, item.isFile);
}

void LHttpServer::reportDeviceList() {
    sendDeviceList();
}

void LHttpServer::closeConversations() {
    closeWebSockets();
}

void LHttpServer::handOverBrowser(TCPClient *client, const QString &head) {
    server.newClient(client, head);
}

LHttpServer::Registration::Registration(LWebSocketServer *conversation) : conversation(conversation) {
    std::lock_guard<std::mutex> lock(websocketsLock());
    websockets.push_back(conversation);
}

LHttpServer::Registration::~Registration() {
    std::lock_guard<std::mutex> lock(websocketsLock());
    websockets.erase(std::remove(websockets.begin(), websockets.end(), conversation), websockets.end());
}

int LHttpServer::openWebSocketCount() {
    std::lock_guard<std::mutex> lock(websocketsLock());
    return static_cast<int>(websockets.size());
}

void LHttpServer::broadcastLocked(const QByteArray &text) {
    for (LWebSocketServer *conversation : websockets) {
        // A failed send closes that conversation only; the others still get the text.
        if (!conversation->isClosed())
            conversation->sendString(text);
    }
}

void LHttpServer::sendWebSocketMessage(const QString &message, const QString &devName,
                                       const QString &filePath, int messageType, int devType,
                                       const QString &fileSize, bool isLeft, bool isClip, bool isFile) {
    QJsonObject object;
    object.insert(QStringLiteral("cmd"), SEND_MSSAGE);
    object.insert(QStringLiteral("message"), message);
    object.insert(QStringLiteral("devName"), devName);
    object.insert(QStringLiteral("filePath"), filePath);
    object.insert(QStringLiteral("messageType"), messageType);
    object.insert(QStringLiteral("devType"), devType);
    object.insert(QStringLiteral("fileSize"), fileSize);
    object.insert(QStringLiteral("isLeft"), isLeft);
    object.insert(QStringLiteral("isClip"), isClip);
    object.insert(QStringLiteral("isFile"), isFile);
    const QByteArray text = compact(object);
    std::lock_guard<std::mutex> lock(websocketsLock());
    broadcastLocked(text);
}

void LHttpServer::sendDeviceList() {
    if (!anyOpen(websockets))
        return;
    // Copied under "mMapMutex", which is released before "websockets" is taken.
    std::map<std::string, Device> devices;
    if (Quillmar *hub = Quillmar::getInstance())
        devices = hub->copyOnLineDevices();
    QJsonArray data;
    for (const auto &entry : devices) {
        const Device &device = entry.second;
        QJsonObject item;
        item.insert(QStringLiteral("devName"), device.getDevName());
        item.insert(QStringLiteral("devIP"), device.getDevIp());
        item.insert(QStringLiteral("devPort"), device.getDevPort());
        item.insert(QStringLiteral("devMode"), device.getDevMode());
        item.insert(QStringLiteral("dataVersion"), device.getDataVersion());
        item.insert(QStringLiteral("address"),
                    device.getDevIp() + QLatin1Char(':') + QString::number(device.getDevPort()));
        data.append(item);
    }
    QJsonObject object;
    object.insert(QStringLiteral("cmd"), SYNC_DEVICE_LIST);
    object.insert(QStringLiteral("data"), data);
    const QByteArray text = compact(object);
    std::lock_guard<std::mutex> lock(websocketsLock());
    broadcastLocked(text);
}

void LHttpServer::sendTheme() {
    if (!anyOpen(websockets))
        return;
    QString theme = Config::instance()->snapshot().theme;
    if (theme.isEmpty())
        theme = QStringLiteral("follow_system");
    QJsonObject object;
    object.insert(QStringLiteral("cmd"), CHANGE_THEME);
    object.insert(QStringLiteral("theme"), theme);
    const QByteArray text = compact(object);
    std::lock_guard<std::mutex> lock(websocketsLock());
    broadcastLocked(text);
}

void LHttpServer::closeWebSockets() {
    std::lock_guard<std::mutex> lock(websocketsLock());
    for (LWebSocketServer *conversation : websockets) {
        // Shuts the socket down; each conversation's own worker then ends it and frees it.
        if (!conversation->isClosed())
            conversation->close();
    }
}
