/*
 * Sends texts to peers and acts on the datagrams that arrive. A text is encrypted once, framed
 * anew for each target, and leaves as a datagram when short or over its own TCP connection when
 * long. The receive loop hands each datagram to a handler that checks the magic, reads the sender,
 * records it in the hub's device manager and then acts on the command. Mute state and the saved
 * volume live in the hub, so a later unmute can restore what a mute stored.
 */
#include "protocol/udpprotocol.h"

#include <netinet/in.h>

#include <QByteArray>

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "core/byteutils.h"
#include "core/codeutils.h"
#include "core/config.h"
#include "core/datadec.h"
#include "core/dataenc.h"
#include "core/device.h"
#include "core/mutils.h"
#include "core/tcpclient.h"
#include "core/timetools.h"
#include "core/udpserver.h"
#include "core/utils.h"
#include "protocol/peerlimits.h"
#include "protocol/quillmar.h"
#include "protocol/quillmarwindowsignals.h"
#include "protocol/senderidentity.h"
#include "protocol/tcpprotocol.h"
#include "protocol/webchatitem.h"

namespace {
// Room for the frame header and the identity block around a text's hex.
constexpr int frameOverheadBytes = 1024;
// The loop receives nothing for this long after muting.
constexpr int mutePauseMs = 500;

} // namespace

UdpProtocol::UdpProtocol(Quillmar *hub)
    : hub(hub), volumeControl{[] { return Utils::volume(); },
                              [](int value) { return Utils::setVolum(value); }} {}

// mute and unmute read this member without a lock, so replace it before the receive loop runs.
void UdpProtocol::setVolumeControl(VolumeControl control) {
    volumeControl = std::move(control);
}

// Peers are served one after another on the calling thread, so a slow TCP connect delays the peers
// behind it. An empty text returns before anything is reported or sent.
void UdpProtocol::broadcastMessage(const Device *target, const QString &text, bool copy, bool toBrowsers) {
    const QByteArray utf8 = text.toUtf8();
    const int codePoints = CodeUtils::getUtf8StrLen(utf8.constData());
    if (codePoints == 0)
        return;
    const Config::Snapshot settings = Config::instance()->snapshot();
    // The browsers get the item before any sending starts, so it appears even when no peer can be
    // reached.
    if (toBrowsers)
        hub->reportChatItem(WebChatItem::text(text, settings.userName, 1, false));

    const QByteArray hex = mUtils::encMessage(text, settings.messageKey);
    const std::vector<Device> locals = hub->getMDevices();

    std::vector<Device> targets;
    if (target != nullptr) {
        targets.push_back(*target);
    } else {
        for (const auto &entry : hub->copyOnLineDevices())
            targets.push_back(entry.second);
    }

    // One buffer serves every target: each round puts a new encoder over it and overwrites the
    // last frame. A text of 200 hex bytes gets 1224 bytes.
    std::vector<signed char> buffer(static_cast<size_t>(hex.size()) + frameOverheadBytes);
    const std::string hexText = hex.toStdString();
    for (const Device &peer : targets) {
        const std::optional<Device> local = DeviceManager::localAddressFor(locals, peer.getDevIp());
        if (!local)
            continue;
        DataEnc enc(buffer.data(), static_cast<int>(buffer.size()));
        DeviceManager::makeUdpDataEnc(*local, &enc);
        const int beforeText = enc.getDataLen();
        enc.putString(hexText).setCount(0);
        // A name so long that the text no longer fits would send an empty text.
        if (enc.getDataLen() == beforeText)
            continue;
        // Both limits must hold: the first bounds the text itself, the second the finished frame,
        // which also grows with the hex form and the identity block.
        if (codePoints <= PeerLimits::maxDatagramTextCodePoints &&
            enc.getDataLen() <= PeerLimits::maxUdpFrameBytes) {
            enc.setCmd(copy ? 1005 : 1004);
            DeviceManager::udpSend(hub->udpServer.get(), &enc, peer.getDevIp(), hub->udpPortInUse());
            continue;
        }
        // Too long for one datagram: one frame over TCP, never copied. A hub
        // that is closing opens none: quitting waits for the text being sent.
        if (!hub->running.load())
            continue;
        // The frame is already complete in the buffer; only its command changes for the TCP route.
        enc.setCmd(1105);
        const std::unique_ptr<TCPClient> connection =
            TcpProtocol::makeSocket(peer.getDevIp(), peer.getDevPort());
        if (!connection)
            continue;
        const OpenConnections::Scope watch(hub->tcpProtocol.connections(), connection->getFd());
        const signed char *frame = enc.getData();
        connection->sendAll(frame, static_cast<size_t>(enc.getDataLen()));
        connection->close();
    }
}

void UdpProtocol::handleUdp() {
    std::vector<signed char> buffer(PeerLimits::udpReceiveBytes);
    while (hub->running.load()) {
        sockaddr_in from{};
        const int received = hub->udpServer ? hub->udpServer->recv(&from, buffer.data(), buffer.size()) : -1;
        // The receive may have been waiting while the hub closed, so the flag is read again before
        // the result is used.
        if (!hub->running.load())
            return;
        if (received <= 0) {
            // A stray, empty or over-long datagram must not end discovery and
            // texts for good; a socket that was never bound fails at once and
            // would only spin, so that ends the loop.
            if (hub->udpServer == nullptr || !hub->udpServer->isValid())
                return;
            continue;
        }
        handleDatagram(buffer.data(), received);
    }
}

// Runs on the loop's thread when called from there, so no further datagram is received until it
// returns.
void UdpProtocol::handleDatagram(signed char *data, int size) {
    if (size < 4 || ByteUtils::bytesToInt(data, 0) != PeerLimits::magic)
        return;
    DataDec dec(data + 4, size - 4);
    dec.decAllData();

    const Device device = SenderIdentity::read(dec, true);
    const QString ip = device.getDevIp();
    // A datagram that names one of this machine's own addresses is dropped before the device is
    // added; otherwise the desktop would list itself as a peer.
    for (const Device &local : hub->getMDevices()) {
        if (local.getDevIp() == ip)
            return;
    }
    // The sender is added before the command is looked at, so even an unknown command registers
    // it, and 1003 adds the device just before removing it.
    hub->deviceManager.addDevice(device);

    const int cmd = dec.getCmd();
    switch (cmd) {
    case 1001:
        hub->deviceManager.noticeDeviceOnLineByIp(ip);
        break;
    case 1003:
        hub->deviceManager.removeDevice(device);
        break;
    case 1004:
    case 1005: {
        const QString message = mUtils::decMessage(dec.getText(), Config::instance()->snapshot().messageKey);
        QuillmarWindowSignals *const window = QuillmarWindowSignals::getInstance();
        if (window != nullptr)
            emit window->sigNewMessage(device, message, true);
        // Both commands announce the message to the window; only 1004 also goes to the browser
        // pages, and only 1005 asks for a copy.
        if (cmd == 1004) {
            hub->reportChatItem(WebChatItem::text(message, device.getDevName(), device.getDevMode(), true));
        } else if (window != nullptr) {
            emit window->sigCopyText(message);
        }
        break;
    }
    case 1006:
        mute();
        break;
    case 1007:
        unmute();
        break;
    default:
        break;
    }
}

// A repeated mute returns early, so the saved level is not overwritten with 0: at volume 40, the
// first call saves 40 and sets 0, the second changes nothing.
void UdpProtocol::mute() {
    if (!Config::instance()->snapshot().receive_mute || hub->muted.load())
        return;
    try {
        // Only a real level is kept, so that the unmute can always restore it.
        hub->savedVolume.store(std::clamp(volumeControl.volume(), 0, 100));
        volumeControl.setVolume(0);
        TimeTools::sleep_ms(mutePauseMs);
        hub->muted.store(true);
    } catch (const std::exception &) {
    }
}

void UdpProtocol::unmute() {
    if (!Config::instance()->snapshot().receive_mute)
        return;
    try {
        // The flag is cleared after the level is set. If setting it throws, muted stays true and a
        // later mute cannot replace the saved level.
        volumeControl.setVolume(hub->savedVolume.load());
        hub->muted.store(false);
    } catch (const std::exception &) {
    }
}
