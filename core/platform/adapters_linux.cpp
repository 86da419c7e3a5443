/*
 * Finds the running Ethernet-type adapters with their IPv4 addresses and reads an adapter's byte
 * counters. Names, addresses and flags come from getifaddrs; link type, state and counters come
 * from sysfs when sysfsDescribes accepts the tree, otherwise from the adapter's AF_PACKET entry in
 * the getifaddrs list. Nothing is cached between calls. A nullopt means the data could not be
 * read, while an empty adapter list means none was usable.
 */
#include "core/platform/platform.h"

#include "core/platform/linuxfiles_linux.h"

// <net/if.h> before the kernel headers, which then skip their own copies.
#include <net/if.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/if_packet.h>
#include <netinet/in.h>

#include <algorithm>
#include <memory>

namespace {

// The list must go back through freeifaddrs, not delete. Entries, names and addresses all live
// inside it, so a pointer from packetEntry is valid only while the owning IfAddrsList is.
struct IfAddrsDeleter {
    void operator()(ifaddrs *list) const { freeifaddrs(list); }
};
using IfAddrsList = std::unique_ptr<ifaddrs, IfAddrsDeleter>;

IfAddrsList readInterfaces() {
    ifaddrs *list = nullptr;
    // The owner is made only after success, because a failed call leaves nothing to free.
    if (getifaddrs(&list) != 0)
        return nullptr;
    return IfAddrsList(list);
}

QString ipv4Text(const sockaddr *address) {
    char text[INET_ADDRSTRLEN] = {};
    // The cast relies on the caller having picked an IPv4 entry; a failed conversion gives an
    // empty text.
    const auto *in = reinterpret_cast<const sockaddr_in *>(address);
    if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
        return QString();
    return QString::fromLatin1(text);
}

std::optional<QByteArray> readAttribute(const QString &sysNetRoot, const QString &name,
                                        const QString &attribute) {
    return LinuxFiles::readAttribute(sysNetRoot + QLatin1Char('/') + name + QLatin1Char('/') + attribute);
}

// A fresh network namespace still sees the sysfs of the namespace that mounted
// it, where the same name may be another interface or none: trust the tree only
// when its ifindex is the one this namespace gives the name.
bool sysfsDescribes(const QString &sysNetRoot, const QString &name) {
    const auto index = readAttribute(sysNetRoot, name, QStringLiteral("ifindex"));
    if (!index)
        return false;
    bool ok = false;
    const unsigned int value = index->toUInt(&ok);
    if (!ok)
        return false;
    if (sysNetRoot != QLatin1String(Platform::defaultSysNetRoot))
        return true; // a tree placed by a test describes its own interfaces
    // if_nametoindex gives 0 for a name unknown in this namespace, and real interface indexes
    // start at 1, so such a name does not match.
    return value == if_nametoindex(name.toLocal8Bit().constData());
}

// getifaddrs lists an interface once per address; the AF_PACKET entry is the one that carries the
// hardware type and, in ifa_data, the counters.
const ifaddrs *packetEntry(const ifaddrs *list, const QString &name) {
    for (const ifaddrs *e = list; e; e = e->ifa_next) {
        if (e->ifa_addr && e->ifa_addr->sa_family == AF_PACKET && QString::fromLocal8Bit(e->ifa_name) == name)
            return e;
    }
    return nullptr;
}

bool usable(const ifaddrs *list, const QString &name, unsigned int flags, const QString &sysNetRoot) {
    if (flags & IFF_LOOPBACK)
        return false;
    if (sysfsDescribes(sysNetRoot, name)) {
        // The same test as ARPHRD_ETHER below, which Wi-Fi adapters also pass. A missing type file
        // reads as empty and rejects the adapter.
        if (readAttribute(sysNetRoot, name, QStringLiteral("type")).value_or(QByteArray()) != "1")
            return false;
        const QByteArray state =
            readAttribute(sysNetRoot, name, QStringLiteral("operstate")).value_or(QByteArray());
        // Some drivers never report a state and stay at "unknown"; for them IFF_RUNNING decides.
        return state == "up" || (state == "unknown" && (flags & IFF_RUNNING));
    }
    // Without a matching sysfs: the link type of the packet entry and IFF_RUNNING
    // (which follows the operational state).
    const ifaddrs *packet = packetEntry(list, name);
    if (!packet)
        return false;
    const auto *link = reinterpret_cast<const sockaddr_ll *>(packet->ifa_addr);
    return link->sll_hatype == ARPHRD_ETHER && (packet->ifa_flags & IFF_RUNNING);
}

} // namespace

namespace Platform {

std::optional<std::vector<Adapter>> usableAdapters(const QString &sysNetRoot) {
    const IfAddrsList list = readInterfaces();
    if (!list)
        return std::nullopt;
    std::vector<Adapter> adapters;
    for (const ifaddrs *e = list.get(); e; e = e->ifa_next) {
        // ifa_addr may be null for an interface without an address, so it is tested before its
        // family is read.
        if (!e->ifa_addr || e->ifa_addr->sa_family != AF_INET || !e->ifa_netmask)
            continue;
        const QString name = QString::fromLocal8Bit(e->ifa_name);
        // Further addresses of an accepted adapter join its existing entry, so usable is not asked
        // again for them.
        auto it =
            std::find_if(adapters.begin(), adapters.end(), [&](const Adapter &a) { return a.name == name; });
        if (it == adapters.end()) {
            if (!usable(list.get(), name, e->ifa_flags, sysNetRoot))
                continue;
            adapters.push_back(Adapter{name, {}});
            // push_back may move the elements and invalidate the iterator, so it is taken anew.
            it = adapters.end() - 1;
        }
        it->addresses.push_back(AdapterAddress{ipv4Text(e->ifa_addr), ipv4Text(e->ifa_netmask)});
    }
    return adapters;
}

std::optional<quint32> adapterTraffic(const QString &name, const QString &sysNetRoot) {
    if (sysfsDescribes(sysNetRoot, name)) {
        const auto rx = readAttribute(sysNetRoot, name, QStringLiteral("statistics/rx_bytes"));
        const auto tx = readAttribute(sysNetRoot, name, QStringLiteral("statistics/tx_bytes"));
        if (!rx || !tx)
            return std::nullopt;
        bool rxOk = false;
        bool txOk = false;
        // Only the low 32 bits are kept, and the sum below wraps the same way: 5000000000 bytes
        // count as 705032704.
        const auto rxBytes = static_cast<quint32>(rx->toULongLong(&rxOk));
        const auto txBytes = static_cast<quint32>(tx->toULongLong(&txOk));
        if (!rxOk || !txOk)
            return std::nullopt;
        return static_cast<quint32>(rxBytes + txBytes);
    }
    const IfAddrsList list = readInterfaces();
    if (!list)
        return std::nullopt;
    const ifaddrs *packet = packetEntry(list.get(), name);
    if (!packet || !packet->ifa_data)
        return std::nullopt;
    // These counters are 32 bits wide, so this total wraps at the same point as the sysfs one.
    const auto *stats = static_cast<const rtnl_link_stats *>(packet->ifa_data);
    return static_cast<quint32>(stats->rx_bytes + stats->tx_bytes);
}

} // namespace Platform
