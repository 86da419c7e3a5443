#pragma once

#include "core/device.h"

#include <QString>

#include <vector>

// This machine's usable IPv4 interfaces and the small address arithmetic of
// the peer service. No state of its own.
class NetWorldUtils {
public:
    NetWorldUtils() = delete;

    // One Device per IPv4 address of a connected Ethernet or Wi-Fi adapter,
    // busiest adapter first; empty when the adapter list cannot be read.
    static std::vector<Device> getDevices();

    // "a.b.c.d" as a number, high byte first. Missing or malformed parts count
    // as 0, only the low 8 bits of a part are used, parts after the fourth are
    // ignored.
    static int strIP2intIP(const QString &ip);
    static QString intIP2StrIP(unsigned int ip);
    // Leading 1 bits of the netmask, 0 to 31; -1 when all 32 bits are set.
    static int getMaskMapLength(const QString &mask);
    // Whether ip1 and ip2 agree under a mask of all ones shifted left by
    // (32 - length) % 32 bits; pair it with getMaskMapLength.
    static bool subNet(int length, const QString &ip1, const QString &ip2);
};
