#pragma once

#include "app/web/archivesweeper.h"
#include "app/web/mediascanner.h"
#include "http/httpserver.h"
#include "protocol/webservice.h"

#include <QJsonArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class LWebSocketServer;
class Quillmar;

// The web service object: its server receives the browser connections that the
// TCP port hands over. The static broadcasters push one JSON command to every
// open browser conversation under the named lock "websockets"; the peer service
// reaches them through the WebService interface that this class implements.
class LHttpServer : public WebService {
public:
    // Command numbers of the "cmd" field.
    static constexpr int SEND_MSSAGE = 1;
    static constexpr int SYNC_DEVICE_LIST = 2;
    static constexpr int CHANGE_THEME = 3;
    static constexpr int DRAW_EVENT = 4;
    static constexpr int PING = 5;
    static constexpr int PONG = 6;

    // Builds the menus, starts the gallery scan, installs the request filter
    // and the routes.
    explicit LHttpServer(Quillmar *hub);
    // Runs after the hub's pool has joined: closes the token store too.
    ~LHttpServer() override;
    LHttpServer(const LHttpServer &) = delete;
    LHttpServer &operator=(const LHttpServer &) = delete;

    // What the program and the test harness give the hub to build this service.
    static WebServiceFactory factory();

    void reportChatItem(const WebChatItem &item) override;
    void reportDeviceList() override;
    void closeConversations() override;
    void handOverBrowser(TCPClient *client, const QString &head, const QByteArray &headBytes,
                         std::chrono::steady_clock::time_point headDeadline) override;

    static void sendWebSocketMessage(const QString &message, const QString &devName, const QString &filePath,
                                     int messageType, int devType, const QString &fileSize, bool isLeft,
                                     bool isClip, bool isFile);
    static void sendDeviceList();
    static void sendTheme();
    static void closeWebSockets();

    // Keeps one conversation in the list of open browser connections for the
    // scope of its "/wss" handler: added under "websockets" on construction,
    // removed under it on destruction, also when the handler throws, so no
    // broadcast ever reaches a freed conversation.
    class Registration {
    public:
        explicit Registration(LWebSocketServer *conversation);
        ~Registration();
        Registration(const Registration &) = delete;
        Registration &operator=(const Registration &) = delete;

    private:
        LWebSocketServer *conversation;
    };

    // Number of listed conversations (taken under "websockets").
    static int openWebSocketCount();

    Quillmar *getHub() const { return hub; }

    // The menu entries of the page, sent by "/initConfig".
    static QJsonArray webMenus;
    // The path patterns that need an approved token.
    static const QStringList paths;

    HttpServer server;

private:
    // Sends text to every listed conversation that is not closed; the caller holds "websockets".
    static void broadcastLocked(const QByteArray &text);

    Quillmar *hub;
    // The gallery scan; stopped and joined when the web service goes.
    std::unique_ptr<MediaScanner> mediaScan;
    // Archives nobody fetched go after minutes, also without requests.
    ArchiveSweeper archiveSweeper;
    // The open browser conversations in the order they were opened.
    static std::vector<LWebSocketServer *> websockets;
};
