#include "core/platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace Platform {

QString autostartFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/quillmar.desktop");
}

bool setAutostart(bool enable, const QString &programPath) {
    const QString path = autostartFile();
    if (!enable)
        return !QFileInfo::exists(path) || QFile::remove(path);
    if (programPath.isEmpty() || !QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Quillmar\n"
                                         "Exec=%1\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(desktopExecQuote(programPath));
    file.write(entry.toUtf8());
    return file.commit();
}

bool isAutostartEnabled() {
    return QFileInfo::exists(autostartFile());
}

} // namespace Platform
