/*
 * Condenses the supplies under a power-supply folder into one charge level and one on-mains flag.
 * A single pass gathers counts and flags, and the result is worked out afterwards because it
 * depends on all supplies together. An unreadable attribute becomes empty text, which matches none
 * of the values compared here.
 */
#include "core/platform/platform.h"

#include "core/platform/linuxfiles_linux.h"

#include <QDir>

namespace {

QByteArray attribute(const QString &supply, const char *name) {
    return LinuxFiles::readAttribute(supply + QLatin1Char('/') + QLatin1String(name)).value_or(QByteArray());
}

} // namespace

namespace Platform {

PowerState powerState(const QString &powerSupplyRoot) {
    const QDir root(powerSupplyRoot);
    int batteries = 0;
    int capacitySum = 0;
    bool anyCharging = false;
    bool anyDischarging = false;
    int mainsSupplies = 0;
    bool mainsOnline = false;

    const QStringList supplies = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString &name : supplies) {
        const QString supply = root.filePath(name);
        const QByteArray type = attribute(supply, "type");
        if (type == "Battery") {
            // A mouse's or headset's battery is not the machine's.
            if (attribute(supply, "scope") == "Device")
                continue;
            bool ok = false;
            const int capacity = attribute(supply, "capacity").toInt(&ok);
            // A battery without a usable percentage is left out entirely, its charging status
            // included.
            if (!ok || capacity < 0 || capacity > 100)
                continue;
            ++batteries;
            capacitySum += capacity;
            const QByteArray status = attribute(supply, "status");
            anyDischarging = anyDischarging || status == "Discharging";
            anyCharging = anyCharging || status == "Charging" || status == "Full";
        } else if (type == "Mains" || type.startsWith("USB")) {
            // Counted even when offline, so that unplugged adapters give 0 instead of falling
            // through to the battery's state.
            ++mainsSupplies;
            mainsOnline = mainsOnline || attribute(supply, "online") == "1";
        }
    }

    PowerState state;
    // Adding half the count rounds to nearest: 50 and 51 give (101 + 1) / 2 = 51.
    if (batteries > 0)
        state.level = (capacitySum + batteries / 2) / batteries;
    if (mainsSupplies > 0)
        state.onMains = mainsOnline ? 1 : 0;
    else if (batteries > 0)
        // No adapter reported: tell it by the battery's own state.
        state.onMains = anyDischarging && !anyCharging ? 0 : 1;
    else
        state.onMains = 1; // no battery at all: a desktop on mains
    return state;
}

} // namespace Platform
