#pragma once

#include <QString>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/device.h"

class DataEnc;
class Quillmar;
class UDPServer;

// Makes this machine visible to its peers (presence, online and offline
// datagrams) and owns the online-device map: every change and every copy
// of it takes the named lock "mMapMutex" here, and nowhere else.
class DeviceManager {
public:
    explicit DeviceManager(Quillmar *hub);

    // Scrambles the built frame and sends magic + frame from the hub's socket.
    static void udpSend(UDPServer *server, DataEnc *enc, const QString &ip, int port);
    // Appends the identity block, datagram form (id + "-4"), of a local address.
    static void makeUdpDataEnc(const Device &local, DataEnc *enc);
    // The first local address on ip's subnet, in list order.
    static std::optional<Device> localAddressFor(const std::vector<Device> &locals, const QString &ip);

    void noticeDeviceOnLineByIp(const QString &ip) const;
    void noticeDeviceOffLineByIp(const QString &ip) const;
    // The discovery loop; returns once the hub's running flag is cleared.
    void scannDevice();
    // Records or refreshes a peer (the map is bounded), then tells the
    // browsers, once the lock is released.
    void addDevice(const Device &device);
    void removeDevice(const Device &device);
    // The online map as it is now, copied under its lock.
    std::map<std::string, Device> copyOnlineDevices() const;

    // Drops every entry last seen more than the expiry age before now; the
    // browsers are not told (peers dropped for silence are not announced).
    void expireDevices(qint64 now);
    static std::string mapKey(const Device &device);

    Quillmar *hub;

private:
    // Keyed by mapKey(); guarded by the named lock "mMapMutex".
    std::map<std::string, Device> onlineDevices;

    void reportDeviceList() const;
    void noticeByIp(int cmd, const QString &ip) const;
    void sendDiscovery(int cmd, const Device &local, const QString &destination) const;
};
