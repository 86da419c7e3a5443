/*
 * Announces this program to other devices by UDP and keeps the table of those online.
 * scannDevice() loops while the hub is running: it refreshes the local addresses, sends a
 * discovery datagram for each and drops table entries that have grown too old. addDevice() and
 * removeDevice() change the table and then have the web server report the list. Access to the
 * table goes through one named lock, and outgoing datagrams share the layout built by
 * packDatagram().
 */
#include "protocol/devicemanager.h"

#include <array>
#include <mutex>

#include "core/byteutils.h"
#include "core/config.h"
#include "core/dataenc.h"
#include "core/networldutils.h"
#include "core/stringlockmanager.h"
#include "core/timetools.h"
#include "core/udpclient.h"
#include "core/udpserver.h"
#include "protocol/peerlimits.h"
#include "protocol/quillmar.h"
#include "protocol/senderidentity.h"
#include "protocol/webservice.h"

namespace {
// The data version this program announces inside its datagram device id.
constexpr int streamDataVersion = 4;

// Magic + scrambled frame as one datagram; empty when the frame is too long.
int packDatagram(DataEnc *enc, std::array<signed char, PeerLimits::maxUdpFrameBytes + 4> &out) {
    // Checked before the copy because out has room for exactly the largest frame plus the 4 magic
    // bytes. A frame of 100 bytes makes a datagram of 104.
    const int frameLen = enc->getDataLen();
    if (frameLen > PeerLimits::maxUdpFrameBytes)
        return 0;
    const signed char *frame = enc->encData();
    ByteUtils::intToBytes(PeerLimits::magic, out.data(), 0);
    ByteUtils::ByteArrCopy(frame, 0, out.data(), 4, frameLen);
    return frameLen + 4;
}
} // namespace

DeviceManager::DeviceManager(Quillmar *hub) : hub(hub) {}

void DeviceManager::udpSend(UDPServer *server, DataEnc *enc, const QString &ip, int port) {
    if (server == nullptr || enc == nullptr)
        return;
    std::array<signed char, PeerLimits::maxUdpFrameBytes + 4> datagram{};
    const int len = packDatagram(enc, datagram);
    // A frame that is too long has length 0 here and is dropped without a report.
    if (len > 0)
        server->sendto(ip, port, datagram.data(), static_cast<size_t>(len));
}

void DeviceManager::makeUdpDataEnc(const Device &local, DataEnc *enc) {
    // The data version travels as a suffix of the id: "abc" is sent as "abc-4".
    const QString id =
        Config::instance()->snapshot().uniqueUUid + QStringLiteral("-") + QString::number(streamDataVersion);
    SenderIdentity::write(local, id, *enc);
}

std::optional<Device> DeviceManager::localAddressFor(const std::vector<Device> &locals, const QString &ip) {
    for (const Device &local : locals) {
        // The first match wins, so the order of locals decides when several local addresses share
        // a subnet with ip.
        if (NetWorldUtils::subNet(NetWorldUtils::getMaskMapLength(local.getDevNetMask()), local.getDevIp(),
                                  ip))
            return local;
    }
    return std::nullopt;
}

void DeviceManager::sendDiscovery(int cmd, const Device &local, const QString &destination) const {
    std::array<signed char, PeerLimits::maxUdpFrameBytes> buffer{};
    DataEnc enc(buffer.data(), static_cast<int>(buffer.size()));
    makeUdpDataEnc(local, &enc);
    enc.setCmd(cmd).setCount(0);

    std::array<signed char, PeerLimits::maxUdpFrameBytes + 4> datagram{};
    const int len = packDatagram(&enc, datagram);
    if (len <= 0)
        return;
    UDPClient client(local.getDevIp());
    client.sendto(destination, hub->udpPortInUse(), datagram.data(), len);
    client.close();
}

void DeviceManager::noticeByIp(int cmd, const QString &ip) const {
    // An address outside all local subnets gets no notice.
    const std::optional<Device> local = localAddressFor(hub->getMDevices(), ip);
    if (local)
        sendDiscovery(cmd, *local, ip);
}

void DeviceManager::noticeDeviceOnLineByIp(const QString &ip) const {
    noticeByIp(1002, ip);
}

void DeviceManager::noticeDeviceOffLineByIp(const QString &ip) const {
    noticeByIp(1003, ip);
}

void DeviceManager::scannDevice() {
    // The pause is taken in short steps so that a closing hub is not kept
    // waiting for the rest of it.
    constexpr int pauseStepMs = 100;
    while (hub->running.load()) {
        hub->updateMDevices();
        for (const Device &local : hub->getMDevices()) {
            sendDiscovery(1001, local, local.getDevBrotIp());
            // Expiry runs once per local address, so a round without local addresses leaves the
            // table as it is.
            expireDevices(TimeTools::getCurrentTime());
        }
        // The pause is rounded up to whole steps: 250 ms would take three of them, 300 ms.
        for (int waited = 0; waited < PeerLimits::discoveryPauseMs && hub->running.load();
             waited += pauseStepMs)
            TimeTools::sleep_ms(pauseStepMs);
    }
}

void DeviceManager::expireDevices(qint64 now) {
    const std::lock_guard<std::mutex> lock(StringLockManager::getStringLock(LockNames::mMapMutex));
    for (auto it = onlineDevices.begin(); it != onlineDevices.end();) {
        // An entry exactly as old as the limit stays. erase() returns the following entry, so only
        // the other branch advances the iterator. Unlike removeDevice(), expiry does not trigger a
        // report.
        if (now - it->second.getSetTime() > PeerLimits::deviceExpiryMs)
            it = onlineDevices.erase(it);
        else
            ++it;
    }
}

std::string DeviceManager::mapKey(const Device &device) {
    // Address and port together identify a device, so two programs at one address on different
    // ports are separate entries.
    return device.getDevIp().toStdString() + ":" + std::to_string(device.getDevPort());
}

void DeviceManager::addDevice(const Device &device) {
    {
        const std::lock_guard<std::mutex> lock(StringLockManager::getStringLock(LockNames::mMapMutex));
        const std::string key = mapKey(device);
        const auto found = onlineDevices.find(key);
        // A known device is replaced even when the table is full, which also replaces the time
        // that expireDevices() checks. The limit turns away only new devices, and then no list is
        // reported.
        if (found != onlineDevices.end())
            found->second = device;
        else if (onlineDevices.size() < PeerLimits::maxOnlineDevices)
            onlineDevices.emplace(key, device);
        else
            return;
    }
    // Called after the block has released the lock: a report that reads the table through
    // copyOnlineDevices() would otherwise wait for a mutex its own thread holds.
    reportDeviceList();
}

void DeviceManager::removeDevice(const Device &device) {
    {
        const std::lock_guard<std::mutex> lock(StringLockManager::getStringLock(LockNames::mMapMutex));
        // Erasing an unknown device changes nothing, but the list is still reported.
        onlineDevices.erase(mapKey(device));
    }
    reportDeviceList();
}

std::map<std::string, Device> DeviceManager::copyOnlineDevices() const {
    // The lock covers the copying only; the caller can then walk its own copy while other threads
    // change the table.
    const std::lock_guard<std::mutex> lock(StringLockManager::getStringLock(LockNames::mMapMutex));
    return onlineDevices;
}

void DeviceManager::reportDeviceList() const {
    // Without a hub or a web server the table change stands, and only the report is left out.
    if (hub != nullptr && hub->httpServer)
        hub->httpServer->reportDeviceList();
}
