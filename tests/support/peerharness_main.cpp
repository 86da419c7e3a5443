// Headless peer for the namespace tests; see peerharness.h. Options override
// the settings loaded from $HOME/.Quillmar/config.ini for this run only.
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QMutexLocker>

#include <algorithm>
#include <stdexcept>

#include "app/web/lhttpserver.h"
#include "core/config.h"
#include "core/platform/platform.h"
#include "core/stalltimeout.h"
#include "http/request.h"
#include "http/response.h"
#include "peerharness.h"
#include "protocol/quillmar.h"
#include "protocol/udpprotocol.h"

int main(int argc, char *argv[]) {
    // As the program does, so that the benchmarks measure its memory.
    Platform::returnLargeBlocksWhenFreed();
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption name("name", "user name", "text");
    const QCommandLineOption tcpPort("tcp-port", "TCP port", "port");
    const QCommandLineOption udpPort("udp-port", "UDP port", "port");
    const QCommandLineOption receiveMute("receive-mute", "obey mute commands (0/1)", "flag");
    const QCommandLineOption webService("web-service", "hand browsers to the web service (0/1)", "flag");
    const QCommandLineOption acceptFiles("accept-recv-files", "accept offers at once (0/1)", "flag");
    const QCommandLineOption encData("enc-data", "scramble sent file data (0/1)", "flag");
    const QCommandLineOption receiveFolder("receive-folder", "where received files go", "path");
    const QCommandLineOption messageKey("message-key", "key of the text cipher", "text");
    const QCommandLineOption fakeVolume("fake-volume", "start level of an in-memory master volume", "level");
    const QCommandLineOption firstBytesTimeout("first-bytes-timeout", "ms for a connection's first frame",
                                               "ms");
    const QCommandLineOption stallTimeout("stall-timeout", "ms a transfer or answer may go without progress",
                                          "ms");
    const QCommandLineOption downloadRoute("download-route", "serve this file at /download, open to all",
                                           "path");
    parser.addOptions({name, tcpPort, udpPort, receiveMute, webService, acceptFiles, encData, receiveFolder,
                       messageKey, fakeVolume, firstBytesTimeout, stallTimeout, downloadRoute});
    parser.process(app);

    Config *const config = Config::instance();
    config->init();
    {
        QMutexLocker lock(&config->mutex);
        if (parser.isSet(name))
            config->userName = parser.value(name);
        if (parser.isSet(tcpPort))
            config->tcpPort = parser.value(tcpPort).toInt();
        if (parser.isSet(udpPort))
            config->udpPort = parser.value(udpPort).toInt();
        if (parser.isSet(receiveMute))
            config->receive_mute = parser.value(receiveMute) == "1";
        if (parser.isSet(webService))
            config->web_service = parser.value(webService) == "1";
        if (parser.isSet(acceptFiles))
            config->accept_recv_files = parser.value(acceptFiles) == "1";
        if (parser.isSet(encData))
            config->enc_data = parser.value(encData) == "1";
        if (parser.isSet(receiveFolder))
            config->filePath = parser.value(receiveFolder);
        if (parser.isSet(messageKey))
            config->messageKey = parser.value(messageKey);
    }

    if (parser.isSet(stallTimeout))
        StallTimeout::set(parser.value(stallTimeout).toInt());

    PeerHarness harness;
    PeerHarness *const h = &harness;
    std::function<void(Quillmar &)> seams;
    if (parser.isSet(fakeVolume)) {
        harness.fakeVolume.store(parser.value(fakeVolume).toInt());
        // The platform mixer's rules: 0-100 is a level, anything else fails.
        seams = [h](Quillmar &hub) {
            hub.udpProtocol.setVolumeControl({[h] { return h->fakeVolume.load(); },
                                              [h](int value) {
                                                  if (value < 0 || value > 100)
                                                      throw std::runtime_error("Invalid Arg");
                                                  h->fakeVolume.store(value);
                                                  return 1;
                                              }});
        };
    }
    if (parser.isSet(firstBytesTimeout)) {
        const int ms = parser.value(firstBytesTimeout).toInt();
        seams = [seams, ms](Quillmar &hub) {
            if (seams)
                seams(hub);
            hub.tcpProtocol.setFirstBytesTimeout(ms);
        };
    }
    if (parser.isSet(downloadRoute)) {
        const QString path = parser.value(downloadRoute);
        seams = [seams, path](Quillmar &hub) {
            if (seams)
                seams(hub);
            // Routes are added before the loops start, as the web service adds its own.
            if (auto *web = dynamic_cast<LHttpServer *>(hub.httpServer.get()))
                web->server.addPath(QStringLiteral("/download"),
                                    [path](Request *, Response *response) { response->writeFile(path); });
        };
    }
    harness.start(seams);
    return app.exec();
}
