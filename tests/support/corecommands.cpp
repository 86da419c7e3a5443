// The harness's own commands: texts, the online map, volume state, offers, quit.
#include "peerharness.h"

#include <QJsonArray>

#include <QFileInfo>

#include <thread>
#include <vector>

#include "core/device.h"
#include "core/lfile.h"
#include "core/tcpclient.h"
#include "core/utils.h"
#include "protocol/acceptfiles.h"
#include "protocol/quillmar.h"

namespace {
// {"cmd":"send","to":"10.1.2.3:5856"|"all","text":"...","copy":false,"toBrowsers":false}
const PeerHarness::Registration sendText("send", [](PeerHarness &h, const QJsonObject &c) {
    const QString to = c.value("to").toString();
    const QString text = c.value("text").toString();
    const bool copy = c.value("copy").toBool();
    const bool toBrowsers = c.value("toBrowsers").toBool();
    // Handled before the lookup, so that "all" is not searched for as a device key. A null target
    // stands for everyone here.
    if (to == QLatin1String("all")) {
        h.hub()->udpProtocol.broadcastMessage(nullptr, text, copy, toBrowsers);
        return;
    }
    Device target;
    // The error repeats the key it was given, so a test script can tell which send failed.
    if (!h.findDevice(to, target)) {
        h.print({{"event", "error"}, {"cmd", "send"}, {"reason", "unknown device"}, {"to", to}});
        return;
    }
    h.hub()->udpProtocol.broadcastMessage(&target, text, copy, toBrowsers);
});

// {"cmd":"list"} -> {"event":"devices","devices":[...]} in key order.
const PeerHarness::Registration listDevices("list", [](PeerHarness &h, const QJsonObject &) {
    QJsonArray devices;
    for (const auto &entry : h.hub()->copyOnLineDevices())
        devices.append(PeerHarness::deviceJson(entry.second));
    h.print({{"event", "devices"}, {"devices", devices}});
});

// {"cmd":"volume"} -> the state the mute commands keep.
const PeerHarness::Registration volumeState("volume", [](PeerHarness &h, const QJsonObject &) {
    // Each value is loaded separately, so a mute command running at the same moment may show in
    // some of them and not in others. The first two come from the hub, the level from the harness.
    h.print({{"event", "volume"},
             {"savedVolume", h.hub()->savedVolume.load()},
             {"muted", h.hub()->muted.load()},
             {"level", h.fakeVolume.load()}});
});

// {"cmd":"answer","offer":1,"accept":true}: as the window does, on a detached
// thread that holds the hub through Quillmar::use().
const PeerHarness::Registration answerOffer("answer", [](PeerHarness &h, const QJsonObject &c) {
    // The shared pointer is copied into the thread below, which keeps the offer alive after this
    // command has returned.
    std::shared_ptr<AcceptFiles> offer = h.takeOffer(c.value("offer").toInt());
    if (!offer) {
        h.print({{"event", "error"}, {"cmd", "answer"}, {"reason", "unknown offer"}});
        return;
    }
    const bool accept = c.value("accept").toBool();
    std::thread([offer, accept] {
        // Stays in scope until the protocol call returns, so the hub is held for the whole answer
        // and not just while it is looked up.
        const Quillmar::Use hub = Quillmar::use();
        // Without a hub there is no protocol object to answer through, so the connection is closed
        // directly.
        if (!hub) {
            offer->client->close();
            return;
        }
        // Answered by the protocol the offer came in on.
        if (offer->isStreamOffer()) {
            // A refusal takes the same call as an acceptance, with accept false, in this branch
            // and in the other.
            hub->legacyFileTransfer.startNewVersionHandleRecvFile(offer->device, offer->fileTransfer,
                                                                  offer->files, offer->customDataStream,
                                                                  offer->scrambled, accept);
        } else {
            hub->legacyFileTransfer.startHandleRecvFile(accept, offer->device, offer->scrambled, offer->files,
                                                        offer->client);
        }
    }).detach();
});

// {"cmd":"sendFile","to":"10.1.2.3:5856","paths":["/a/file","/a/folder"]}: as the
// window's send thread; the transfer engine owns the items from then on.
const PeerHarness::Registration sendFiles("sendFile", [](PeerHarness &h, const QJsonObject &c) {
    Device target;
    // Checked before any item is allocated, so an unknown device leaves nothing to free.
    if (!h.findDevice(c.value("to").toString(), target)) {
        h.print({{"event", "error"}, {"cmd", "sendFile"}, {"reason", "unknown device"}});
        return;
    }
    std::vector<LFile *> files;
    for (const QJsonValue &value : c.value("paths").toArray()) {
        // A relative path is resolved against the harness's working directory. The name is the
        // part after the last slash: "/a/folder" gives "folder", while "/a/folder/" would give an
        // empty name, so folders are passed without a trailing slash.
        const QFileInfo info(value.toString());
        auto *file = new LFile();
        file->setPath(info.absoluteFilePath());
        file->setFileName(info.fileName());
        // A fresh id for each entry keeps items apart even when the same path is listed twice.
        file->setUuid(Utils::getUUID());
        // A folder is only marked as one and gets no size here. A path that does not exist is not
        // a folder either, and goes out as a file of size 0.
        if (info.isDir())
            file->setIsDirectory(true);
        else
            file->setFileSize(info.size());
        files.push_back(file);
    }
    // The capture copies the vector but not the items: both vectors hold the same LFile pointers.
    // The send has its own thread so that the harness can take further commands, such as a cancel,
    // while it runs.
    std::thread([target, files] {
        const Quillmar::Use hub = Quillmar::use();
        if (hub)
            hub->legacyFileTransfer.sendFile(target, files, static_cast<int>(files.size()));
    }).detach();
});

// {"cmd":"cancel","uuid":"..."}: the window's cancel of a running item.
const PeerHarness::Registration cancelItem("cancel", [](PeerHarness &h, const QJsonObject &c) {
    // The lookup gives null for an id it does not know, which is reported as an error and not
    // ignored.
    LFile *const file = h.item(c.value("uuid").toString());
    if (file != nullptr)
        file->cancelFileTransfer();
    else
        h.print({{"event", "error"}, {"cmd", "cancel"}, {"reason", "unknown item"}});
});

// {"cmd":"quit"}: close() and destroy the hub, then exit.
const PeerHarness::Registration quitHarness("quit", [](PeerHarness &h, const QJsonObject &) { h.quit(); });
} // namespace
