#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

#include "protocol/webchatitem.h"

class Quillmar;
class TCPClient;

// The peer service's one way to the browsers. Dependencies run one way (the
// web service is built on the peer service, never the reverse), so the peer
// side declares what it needs here and the web service implements it: a
// chat item for every page, "the online map changed", "close every browser
// conversation" at shutdown, and "here is a browser connection" from the TCP
// port. The program and the test harness hand the hub a WebServiceFactory;
// the hub builds the web service with it at its fixed step of construction
// (after the sockets, before the pool) and owns it. A hub built without a
// factory has no web service: its reports go nowhere and browser connections
// are closed. Every call may come from any thread; none holds "mMapMutex".
class WebService {
public:
    virtual ~WebService() = default;

    // One chat item (a forwarded text, or a file item that completed) to every open page.
    virtual void reportChatItem(const WebChatItem &item) = 0;
    // The online map changed; the web service reads it from the hub.
    virtual void reportDeviceList() = 0;
    // Closes every open browser conversation, so that the workers serving them return.
    virtual void closeConversations() = 0;
    // A browser connection from the TCP port, with the bytes already read
    // from it: head, the first four as upper-cased text, and headBytes, the
    // bytes after them (the request head, or its start, whose rest may arrive
    // until headDeadline). The caller keeps the TCPClient object; the web
    // service serves the request and closes its socket.
    virtual void handOverBrowser(TCPClient *client, const QString &head, const QByteArray &headBytes,
                                 std::chrono::steady_clock::time_point headDeadline) = 0;
};

using WebServiceFactory = std::function<std::unique_ptr<WebService>(Quillmar *hub)>;
