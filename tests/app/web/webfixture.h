#pragma once

// The web service over real loopback HTTP for tests: a home folder of its own
// (settings, token store, receive folder), the stand-in window that the
// routes emit on, and small request builders.

#include "app/web/lhttpserver.h"
#include "core/config.h"
#include "protocol/quillmarwindowsignals.h"
#include "support/loopbackhttp.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QTemporaryDir>

#include <memory>

namespace WebFixture {

// One stand-in window for the whole process: workers may emit on it late.
inline QuillmarWindowSignals &window() {
    static QuillmarWindowSignals *stand = new QuillmarWindowSignals();
    return *stand;
}

// Points HOME at a fresh folder and loads the settings from it.
inline void initSettings(const QTemporaryDir &home) {
    qputenv("HOME", home.path().toUtf8());
    Config::instance()->init();
    QMutexLocker lock(&Config::instance()->mutex);
    Config::instance()->filePath = home.path() + QStringLiteral("/recv/");
    QDir().mkpath(Config::instance()->filePath + QStringLiteral(".cache"));
}

inline void setOpenWebService(bool on) {
    QMutexLocker lock(&Config::instance()->mutex);
    Config::instance()->open_web_service = on;
}

inline QByteArray get(const QByteArray &target, const QByteArray &headers = QByteArray()) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

inline QByteArray post(const QByteArray &target, const QByteArray &body,
                       const QByteArray &headers = QByteArray()) {
    return "POST " + target +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" +
           headers + "\r\n" + body;
}

inline QJsonObject json(const QByteArray &body) {
    return QJsonDocument::fromJson(body).object();
}

inline int status(const HttpAnswer &answer) {
    return answer.statusLine.mid(9, 3).toInt();
}

// The web service with its routes on a loopback listener.
struct Service {
    Service() {
        window();
        web = std::make_unique<LHttpServer>(nullptr);
        http = std::make_unique<LoopbackHttp>(web->server);
    }
    ~Service() {
        LHttpServer::closeWebSockets();
        http.reset();
        web.reset();
    }
    // One request; the client then half-closes, as a body it sends is complete.
    HttpAnswer ask(const QByteArray &request, int timeoutMs = 10000) const {
        RawConnection connection(http->port());
        connection.send(request);
        connection.shutdownWrite();
        return HttpAnswer(connection.readAll(timeoutMs));
    }
    std::unique_ptr<LHttpServer> web;
    std::unique_ptr<LoopbackHttp> http;
};

} // namespace WebFixture
