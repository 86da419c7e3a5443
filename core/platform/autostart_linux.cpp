/*
 * Turns starting at login on or off by writing or deleting one desktop entry in the user's
 * autostart folder. That file is the only state: isAutostartEnabled checks that it exists and does
 * not look at its content.
 */
#include "core/platform/platform.h"

#include "core/platform/linuxfiles_linux.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace Platform {

QString autostartFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/quillmar.desktop");
}

bool setAutostart(bool enable, const QString &programPath) {
    const QString path = autostartFile();
    if (!enable)
        return LinuxFiles::removeIfPresent(path);
    if (programPath.isEmpty())
        return false;
    // desktopExecQuote supplies the surrounding quotes and escapes, so a program path with spaces
    // stays one argument.
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Quillmar\n"
                                         "Exec=%1\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(desktopExecQuote(programPath));
    return LinuxFiles::writeAtomically(path, entry.toUtf8(),
                                       QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

bool isAutostartEnabled() {
    return QFileInfo::exists(autostartFile());
}

} // namespace Platform
