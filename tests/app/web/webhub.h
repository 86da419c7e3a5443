#pragma once

// The hub with its web service on the program's own TCP port, for tests that
// run under `unshare -n`: loopback is brought up, the ports are the test's, the
// web service is on and open to every browser. Settings are loaded from the
// current HOME first.

#include "app/web/lhttpserver.h"
#include "core/config.h"
#include "core/threadpool.h"
#include "protocol/quillmar.h"
#include "protocol/quillmarwindowsignals.h"

#include <QMutexLocker>
#include <QProcess>

#include <functional>
#include <memory>

inline void setSetting(const std::function<void(Config &)> &change) {
    Config *const config = Config::instance();
    QMutexLocker lock(&config->mutex);
    change(*config);
}

struct WebHub {
    WebHub(quint16 tcpPort, quint16 udpPort) {
        Config::instance()->init();
        setSetting([=](Config &c) {
            c.udpPort = udpPort;
            c.tcpPort = tcpPort;
            c.web_service = true;
            c.open_web_service = true;
        });
        QProcess::execute(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"),
                                                 QStringLiteral("lo"), QStringLiteral("up")});
        window = std::make_unique<QuillmarWindowSignals>();
        hub = std::make_unique<Quillmar>(window.get(), LHttpServer::factory());
        Quillmar *const peers = hub.get();
        hub->threadPool->enqueue([peers] { peers->tcpProtocol.createTcpServer(); });
    }
    // Closes the hub and joins its pool (and the web service's threads).
    ~WebHub() {
        hub->close();
        hub.reset();
    }
    WebHub(const WebHub &) = delete;
    WebHub &operator=(const WebHub &) = delete;

    std::unique_ptr<QuillmarWindowSignals> window;
    std::unique_ptr<Quillmar> hub;
};
