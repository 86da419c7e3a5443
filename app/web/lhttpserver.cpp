#include "app/web/lhttpserver.h"

#include "app/web/fileroutes.h"
#include "app/web/galleryroutes.h"
#include "app/web/tokendbutil.h"
#include "app/web/uploadroutes.h"
#include "app/web/webaccess.h"
#include "app/web/webchat.h"
#include "app/web/ziproutes.h"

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
QJsonArray LHttpServer::webMenus;
// A route added in the constructor also needs an entry here if it is to require an approved token.
const QStringList LHttpServer::paths = {
    QStringLiteral("/apps"),           QStringLiteral("/media"),         QStringLiteral("/files"),
    QStringLiteral("/compressMedias"), QStringLiteral("/compressFiles"), QStringLiteral("/apkfile/*"),
    QStringLiteral("/file/*"),         QStringLiteral("/wss"),           QStringLiteral("/imageload/*"),
    QStringLiteral("/chatUploadFile"), QStringLiteral("/uploadFile")};

namespace {

// The uses of the list here all go through this one mutex. It is a plain std::mutex, so code
// holding it must not call a broadcaster, openWebSocketCount or a Registration constructor or
// destructor, which would lock it a second time on the same thread.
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
    // The list comes in by reference so that it is read only under the lock. The answer can be out
    // of date once the lock is released; that does no harm, because broadcasting to an empty list
    // sends nothing.
    std::lock_guard<std::mutex> lock(websocketsLock());
    return !list.empty();
}

} // namespace

namespace {

QJsonObject menu(const QString &key, const QString &text, const QString &icon) {
    return QJsonObject{
        {QStringLiteral("key"), key}, {QStringLiteral("text"), text}, {QStringLiteral("icon"), icon}};
}

} // namespace

LHttpServer::LHttpServer(Quillmar *hub) : hub(hub) {
    webMenus = QJsonArray{
        menu(QStringLiteral("media"), QStringLiteral("图片"), QStringLiteral("nav-item-media-img")),
        menu(QStringLiteral("files"), QStringLiteral("文件列表"), QStringLiteral("nav-item-media-folder")),
        menu(QStringLiteral("chat"), QStringLiteral("消息记录"), QStringLiteral("nav-item-media-record"))};
    mediaScan = scanImages();
    server.setRequestFilter(webRequestFilter);
    // Tokens travel in query strings: no page or file passes them on.
    server.addResponseHeader(QStringLiteral("Referrer-Policy"), QStringLiteral("no-referrer"));
    // The TCP port hands over what starts with GET or POST; only these exact methods are served.
    const QString post = QStringLiteral("POST");
    server.setMethods({QStringLiteral("GET"), post});
    // The matching order: the first pattern that matches decides.
    server.addPath(QStringLiteral("/hello"), hello);
    server.addPath(QStringLiteral("/file/*"), fileDownload);
    server.addPath(QStringLiteral("/files"), files);
    server.addPath(QStringLiteral("/checkPass"), post, checkPass);
    server.addPath(QStringLiteral("/initConfig"), initConfig);
    server.addPath(QStringLiteral("/wss"), webSocketChat);
    server.addPath(QStringLiteral("/downloadZipFile"), downloadZipFile);
    server.addPath(QStringLiteral("/compressMedias"), post, galleryCompressMedias);
    server.addPath(QStringLiteral("/compressFiles"), post, compressFiles);
    server.addPath(QStringLiteral("/uploadFile"), post, uploadFile);
    server.addPath(QStringLiteral("/chatUploadFile"), post, chatUploadFile);
    server.addPath(QStringLiteral("/media"), post, galleryMedia);
    server.addPath(QStringLiteral("/imageload/*"), galleryImageLoad);
    server.addPath(QStringLiteral("/drawable"), drawable);
    server.addPath(QStringLiteral("/favicon.ico"), favicon);
    server.addPath(QStringLiteral("/images/*"), webResource);
    server.addPath(QStringLiteral("/css/*"), webResource);
    server.addPath(QStringLiteral("/js/*"), webResource);
    server.addPath(QStringLiteral("/"), webPage);
}

// The scan is stopped explicitly before the token store closes. Left to the member's own
// destructor, it would go only after this body had run.
LHttpServer::~LHttpServer() {
    mediaScan.reset();
    TokenDBUtil::shutdown();
}

// Each call of the returned function builds a new server that belongs to the caller.
WebServiceFactory LHttpServer::factory() {
    return [](Quillmar *hub) -> std::unique_ptr<WebService> { return std::make_unique<LHttpServer>(hub); };
}

// The last three arguments are all bool, so the compiler would not notice a swap: they must stay
// in the order isLeft, isClip, isFile.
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

// The deadline is a point on the steady clock and not a duration, so handing the connection over
// does not restart the waiting time, and setting the system clock does not move it.
void LHttpServer::handOverBrowser(TCPClient *client, const QString &head, const QByteArray &headBytes,
                                  std::chrono::steady_clock::time_point headDeadline) {
    server.newClient(client, head, headBytes, headDeadline);
}

// Stores a plain pointer and owns nothing, so the conversation must outlive this object. In one
// scope, declare the Registration after the conversation, so that it is destroyed first.
LHttpServer::Registration::Registration(LWebSocketServer *conversation) : conversation(conversation) {
    std::lock_guard<std::mutex> lock(websocketsLock());
    websockets.push_back(conversation);
}

LHttpServer::Registration::~Registration() {
    // Waiting for the lock also waits for a broadcast in progress. Once the entry is gone no
    // broadcaster can reach the pointer, and the conversation may be freed.
    std::lock_guard<std::mutex> lock(websocketsLock());
    websockets.erase(std::remove(websockets.begin(), websockets.end(), conversation), websockets.end());
}

// The count is a snapshot: conversations can come and go as soon as the lock is released.
int LHttpServer::openWebSocketCount() {
    std::lock_guard<std::mutex> lock(websocketsLock());
    return static_cast<int>(websockets.size());
}

// Sends while the caller's lock is held, which keeps every listed pointer valid during the loop,
// since a Registration cannot finish removing one meanwhile.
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
    // Serialised before the lock is taken, so conversations that open or close do not wait for it.
    // The same bytes then go to each page.
    const QByteArray text = compact(object);
    std::lock_guard<std::mutex> lock(websocketsLock());
    broadcastLocked(text);
}

void LHttpServer::sendDeviceList() {
    // This comes before the copy of the device map, so that with no page open neither the copy nor
    // its lock is needed.
    if (!anyOpen(websockets))
        return;
    // Copied under "mMapMutex", which is released before "websockets" is taken.
    std::map<std::string, Device> devices;
    // A static method has no hub member to use, so the process-wide hub is asked. Without one the
    // map stays empty and the pages receive an empty "data" list.
    if (Quillmar *hub = Quillmar::getInstance())
        devices = hub->copyOnLineDevices();
    QJsonArray data;
    // A std::map is walked in key order, so unchanged devices keep their places from one broadcast
    // to the next.
    for (const auto &entry : devices) {
        const Device &device = entry.second;
        QJsonObject item;
        item.insert(QStringLiteral("devName"), device.getDevName());
        item.insert(QStringLiteral("devIP"), device.getDevIp());
        item.insert(QStringLiteral("devPort"), device.getDevPort());
        item.insert(QStringLiteral("devMode"), device.getDevMode());
        item.insert(QStringLiteral("dataVersion"), device.getDataVersion());
        // Repeats the IP and the port joined by a colon, beside the separate fields.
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
    // snapshot() is read at each call, so a broadcast carries the theme configured at that moment.
    // An empty setting is sent as "follow_system", so the page never receives an empty name.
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

// The list is not emptied here. Each Registration removes its own entry, which it can do only
// after this method has released the lock, so openWebSocketCount may stay above zero for a while
// afterwards.
void LHttpServer::closeWebSockets() {
    std::lock_guard<std::mutex> lock(websocketsLock());
    for (LWebSocketServer *conversation : websockets) {
        // Shuts the socket down; each conversation's own worker then ends it and frees it.
        if (!conversation->isClosed())
            conversation->close();
    }
}
