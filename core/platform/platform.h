#pragma once

// What Quillmar needs from the operating system, in neutral terms. Each group
// is implemented per system in its own file (*_linux.cpp here); the build
// picks the files, so no function body carries an #ifdef.

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstddef>
#include <optional>
#include <vector>

namespace Platform {

// ---- Network adapters (adapters_linux.cpp) ----

struct AdapterAddress {
    QString ip;      // dotted IPv4 text, as the system reports it
    QString netmask; // dotted IPv4 text
};

struct Adapter {
    QString name;
    std::vector<AdapterAddress> addresses; // IPv4 only, in the system's order
};

// Default location of the per-interface attributes; tests pass a tree of their own.
inline constexpr const char *defaultSysNetRoot = "/sys/class/net";

// Adapters that count as Ethernet or Wi-Fi and are connected, in the system's
// order, each with its IPv4 addresses. Linux: an interface of type 1 (ARPHRD_ETHER)
// that is not loopback (veth and bridges included), connected when its operstate
// is "up", or "unknown" while IFF_RUNNING is set. nullopt when the system's
// interface list cannot be read.
std::optional<std::vector<Adapter>>
usableAdapters(const QString &sysNetRoot = QString::fromLatin1(defaultSysNetRoot));

// Received plus sent bytes of one adapter, each counter taken as a 32-bit value
// and the sum wrapping at 2^32. nullopt when the counters cannot be read.
std::optional<quint32> adapterTraffic(const QString &name,
                                      const QString &sysNetRoot = QString::fromLatin1(defaultSysNetRoot));

// ---- Battery (battery_linux.cpp) ----

struct PowerState {
    int level = -1;  // battery percentage 0..100, -1 without a battery
    int onMains = 1; // 1 mains power, 0 on battery, -1 unknown
};

inline constexpr const char *defaultPowerSupplyRoot = "/sys/class/power_supply";

// A machine without a battery reports level -1 on mains power, as a desktop does.
PowerState powerState(const QString &powerSupplyRoot = QString::fromLatin1(defaultPowerSupplyRoot));

// ---- Master volume (volume_linux.cpp) ----
// Every failure throws std::runtime_error whose text names the failed step.

// The master level, 0.0 to 1.0.
double masterVolume();
// level is clamped to 0.0 .. 1.0.
void setMasterVolume(double level);
void setMasterMute(bool mute);

// Maps a mixer's raw range to 0.0 .. 1.0 and back (the mixer's own scale is linear).
double rawToLevel(long value, long min, long max);
long levelToRaw(double level, long min, long max);

// ---- Desktop integration ----

// The desktop's dark app setting (darkmode_linux.cpp). Linux: the portal's
// "org.freedesktop.appearance" "color-scheme" (1 = dark) on the session bus,
// else GNOME's color-scheme "prefer-dark"; anything else is light.
bool isDarkMode();

// The "send with" entry in the file managers (filemanager_linux.cpp), written
// under the user's data folder on enable and removed on disable. The program
// path and the chosen paths travel as separate arguments, never through a
// shell string. Returns false when a file could not be written or removed.
bool setFileManagerEntries(bool enable, const QString &programPath, const QString &menuText);
// The files that setFileManagerEntries writes (for the settings dialog and tests).
QStringList fileManagerEntryFiles();

// Start with the session (autostart_linux.cpp): an XDG autostart entry.
bool setAutostart(bool enable, const QString &programPath);
bool isAutostartEnabled();
QString autostartFile();

// Shows a file selected in the file manager, or at least opens its folder
// (showinfolder_linux.cpp). Returns false when neither worked.
bool showInFolder(const QString &path);

// ---- Private files (privatefiles_linux.cpp) ----
// The settings folder holds the message key, the history and the tokens that
// open the file system to a browser: no other local user may read them.

// Creates folder (and missing parents) when absent and leaves it to its owner
// alone (0700), whatever mode it had. False when that failed.
bool makeFolderPrivate(const QString &folder);
// Takes every permission from group and others (0644 becomes 0600); links are
// followed. With create, a missing file is created empty and is 0600 from its
// first moment, whatever the umask. A missing file without create stays
// missing (true).
bool makeFilePrivate(const QString &path, bool create = false);

// ---- Memory allocator (allocator_linux.cpp) ----

// The size from which a block gets pages of its own once
// returnLargeBlocksWhenFreed has run.
inline constexpr std::size_t largeBlockBytes = 4 * 1024 * 1024;

// Makes every block of largeBlockBytes or more go back to the system as soon
// as it is freed, for the rest of the process, whichever thread freed it.
// Called at the start of main, before any thread exists. False when the
// allocator refused the setting (as a sanitizer's own allocator does).
bool returnLargeBlocksWhenFreed();

// Quotes one argument for the Exec key of a freedesktop.org desktop entry, so
// that a path with blanks or quotes stays one argument.
QString desktopExecQuote(const QString &argument);

} // namespace Platform
