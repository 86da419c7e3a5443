#include "core/platform/platform.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>

#include <optional>

namespace {

// A desktop that hangs must not hold up start-up for long.
constexpr int portalTimeoutMs = 1000;
constexpr int gsettingsTimeoutMs = 2000;

// The answer may come wrapped in one or two variants, depending on the portal's version.
QVariant unwrap(QVariant value) {
    for (int i = 0; i < 3 && value.canConvert<QDBusVariant>(); ++i)
        value = qvariant_cast<QDBusVariant>(value).variant();
    return value;
}

// The portal's "color-scheme": 0 no preference, 1 dark, 2 light; nullopt without a portal.
std::optional<uint> portalColorScheme() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
    const QDBusMessage reply = bus.call(call, QDBus::Block, portalTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    bool ok = false;
    const uint scheme = unwrap(reply.arguments().constFirst()).toUInt(&ok);
    if (!ok)
        return std::nullopt;
    return scheme;
}

bool gnomePrefersDark() {
    QProcess gsettings;
    // Fixed arguments, no shell.
    gsettings.start(QStringLiteral("gsettings"),
                    {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                     QStringLiteral("color-scheme")});
    if (!gsettings.waitForFinished(gsettingsTimeoutMs)) {
        gsettings.kill();
        gsettings.waitForFinished(gsettingsTimeoutMs);
        return false;
    }
    if (gsettings.exitStatus() != QProcess::NormalExit || gsettings.exitCode() != 0)
        return false;
    return gsettings.readAllStandardOutput().trimmed() == "'prefer-dark'";
}

} // namespace

namespace Platform {

bool isDarkMode() {
    if (const auto scheme = portalColorScheme())
        return *scheme == 1;
    return gnomePrefersDark();
}

} // namespace Platform
