/*
 * Builds this machine's Device entries from the platform's usable adapters and does the IPv4
 * arithmetic for them. Addresses arrive as dotted text, are worked on as 32-bit numbers with the
 * high byte first, and go back to text for the Device. Battery values and settings are read once
 * per getDevices call, so the entries of one list agree on them.
 */
#include "core/networldutils.h"

#include "core/batteryutils.h"
#include "core/config.h"
#include "core/platform/platform.h"

#include <QStringList>

#include <algorithm>

namespace {

quint32 toNumber(const QString &ip) {
    return static_cast<quint32>(NetWorldUtils::strIP2intIP(ip));
}

} // namespace

std::vector<Device> NetWorldUtils::getDevices() {
    const int batteryLevel = BatteryUtils::getBatteryPercentage();
    const int chargeStatus = BatteryUtils::getBatteryStatus();
    const std::optional<std::vector<Platform::Adapter>> adapters = Platform::usableAdapters();
    if (!adapters) {
        return {};
    }
    const Config::Snapshot settings = Config::instance()->snapshot();

    std::vector<Device> devices;
    for (const Platform::Adapter &adapter : *adapters) {
        for (const Platform::AdapterAddress &address : adapter.addresses) {
            Device device;
            device.setDevName(settings.userName);
            device.setDevIp(address.ip);
            device.setDevNetMask(address.netmask);
            device.setDevBrotIp(intIP2StrIP(toNumber(address.ip) | ~toNumber(address.netmask)));
            device.setDevPort(settings.tcpPort);
            device.setDevMode(Device::modeComputer);
            device.setDataVersion(3);
            device.setBatteryLevel(batteryLevel);
            device.setChargeStatus(static_cast<qint8>(chargeStatus));
            // Unreadable counters count as 0, so the adapter stays in the list but sorts to its
            // end.
            device.setTraffic(Platform::adapterTraffic(adapter.name).value_or(0));
            devices.push_back(device);
        }
    }
    // Busiest first: senders take the first entry on a target's subnet.
    std::stable_sort(devices.begin(), devices.end(),
                     [](const Device &a, const Device &b) { return a.getTraffic() > b.getTraffic(); });
    return devices;
}

int NetWorldUtils::strIP2intIP(const QString &ip) {
    const QStringList parts = ip.split(QLatin1Char('.'));
    quint32 value = 0;
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const int part = i < parts.size() ? parts.at(i).toInt(&ok) : 0;
        value = (value << 8) | (ok ? static_cast<quint32>(part) & 0xFFu : 0u);
    }
    return static_cast<int>(value);
}

QString NetWorldUtils::intIP2StrIP(unsigned int ip) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg((ip >> 24) & 0xFFu)
        .arg((ip >> 16) & 0xFFu)
        .arg((ip >> 8) & 0xFFu)
        .arg(ip & 0xFFu);
}

int NetWorldUtils::getMaskMapLength(const QString &mask) {
    const quint32 value = toNumber(mask);
    int length = 0;
    for (int bit = 31; bit >= 0 && (value >> bit) & 1u; --bit) {
        ++length;
    }
    return length == 32 ? -1 : length;
}

bool NetWorldUtils::subNet(int length, const QString &ip1, const QString &ip2) {
    // Mathematical modulo, so that a length outside -1..32 never shifts by a
    // negative count.
    const int shift = ((32 - length) % 32 + 32) % 32;
    // For length 24 the shift is 8 and the mask 0xFFFFFF00.
    const quint32 mask = 0xFFFFFFFFu << shift;
    return (toNumber(ip1) & mask) == (toNumber(ip2) & mask);
}
