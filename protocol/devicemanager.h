#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "core/device.h"

class DataEnc;
class Quillmar;
class UDPServer;

// Makes this machine visible to its peers (presence, online and offline
// datagrams) and keeps the hub's online-device map.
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
    void addDevice(const Device &device);
    void removeDevice(const Device &device);

    // Drops every entry last seen more than the expiry age before now.
    void expireDevices(qint64 now);
    static std::string mapKey(const Device &device);

    Quillmar *hub;

private:
    void noticeByIp(int cmd, const QString &ip) const;
    static void sendDiscovery(int cmd, const Device &local, const QString &destination);
};
