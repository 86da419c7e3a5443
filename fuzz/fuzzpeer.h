#pragma once

#include "core/config.h"
#include "core/networldutils.h"
#include "fuzz/fuzzconnection.h"
#include "protocol/mediaidpathdbutil.h"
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
//
// libFuzzer ends with exit(), which destroys static objects in the reverse
// order of their completion. This one completes after the Qt globals that the
// hub's workers use (the SQL connection registry and driver included, made
// here on purpose), so it is destroyed first: the hub stops and joins its
// pool and readiness stage while those globals still exist.
class FuzzPeer {
public:
    static FuzzPeer &instance() {
        static FuzzPeer peer;
        return peer;
    }

    Quillmar &hub() { return *service; }

    // Hands the connection to the TCP port as the accept loop would, and
    // returns only once the server has closed it: the input has been handled
    // to its end, so no worker still serves it when the next input comes or
    // the fuzzer exits.
    void serve(FuzzConnection &connection) {
        service->tcpProtocol.handleTcp(connection.take());
        connection.answerAtClose();
        afterInput();
    }

    // Removes what the input left in the receive folder, so that a long run
    // does not fill the disk with received files.
    void afterInput() {
        QDir folder(receiveFolder);
        if (!folder.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
            folder.removeRecursively();
            QDir().mkpath(receiveFolder);
        }
    }

    FuzzPeer(const FuzzPeer &) = delete;
    FuzzPeer &operator=(const FuzzPeer &) = delete;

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
        // One use of the received-media index: Qt's SQL registry and the
        // SQLite driver come into being now, before this object is complete.
        MediaIdPathDBUtil().isIdExists(0);
        service = std::make_unique<Quillmar>(nullptr);
        service->legacyFileTransfer.setPauses(0, 0);
        service->tcpProtocol.setFirstBytesTimeout(1000);
    }

    // Destroyed in reverse order: the hub first, then the folders, then the application.
    std::unique_ptr<QCoreApplication> app;
    QTemporaryDir home;
    QString receiveFolder;
    std::unique_ptr<Quillmar> service;
};
