#pragma once

#include "core/config.h"
#include "core/networldutils.h"
#include "protocol/quillmar.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

// The peer service for the fuzzers that feed it datagrams and connections: a
// hub without window or web service, on a home folder of its own, accepting
// offers at once. It opens sockets, so it refuses to run where the machine
// has a network adapter: fuzz/run.sh starts these fuzzers in a network
// namespace of their own (unshare -n).
class FuzzPeer {
public:
    static FuzzPeer &instance() {
        static FuzzPeer peer;
        return peer;
    }

    Quillmar &hub() { return *service; }

    // Removes what the input left in the receive folder, so that a long run
    // does not fill the disk with received files.
    void afterInput() {
        QDir folder(receiveFolder);
        if (!folder.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
            folder.removeRecursively();
            QDir().mkpath(receiveFolder);
        }
    }

private:
    FuzzPeer() {
        static int argc = 1;
        static char name[] = "fuzz";
        static char *argv[] = {name, nullptr};
        app = std::make_unique<QCoreApplication>(argc, argv);
        if (!NetWorldUtils::getDevices().empty()) {
            std::fprintf(stderr, "This fuzzer opens the peer service: run it in a network namespace "
                                 "(unshare -n), as fuzz/run.sh does.\n");
            std::abort();
        }
        qputenv("HOME", home.path().toUtf8());
        Config *config = Config::instance();
        config->init();
        receiveFolder = home.filePath(QStringLiteral("recv"));
        QDir().mkpath(receiveFolder);
        config->update([this](Config::Snapshot &s) {
            s.filePath = receiveFolder;
            s.accept_recv_files = true;
            s.web_service = true;
        });
        service = std::make_unique<Quillmar>(nullptr);
        service->legacyFileTransfer.setPauses(0, 0);
        service->tcpProtocol.setFirstBytesTimeout(1000);
    }

    std::unique_ptr<QCoreApplication> app;
    QTemporaryDir home;
    QString receiveFolder;
    std::unique_ptr<Quillmar> service;
};
