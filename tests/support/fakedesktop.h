#pragma once

// Stand-ins for the desktop that the platform layer asks, so that tests never
// read the machine's own settings: no session bus, and a `gsettings` of our
// own first on PATH that answers the color-scheme the test chose.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

class FakeDesktop {
public:
    FakeDesktop() {
        // Nothing listens there: D-Bus calls fail at once.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + bin.path().toLocal8Bit() + "/no-bus");
        const QString script = bin.filePath(QStringLiteral("gsettings"));
        QFile file(script);
        if (file.open(QIODevice::WriteOnly)) {
            file.write("#!/bin/sh\n"
                       "[ \"$1 $2 $3\" = \"get org.gnome.desktop.interface color-scheme\" ] || exit 1\n"
                       "cat \"$(dirname \"$0\")/scheme\" 2>/dev/null || exit 1\n");
            file.close();
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        oldPath = qgetenv("PATH");
        qputenv("PATH", bin.path().toLocal8Bit() + ":" + oldPath);
        setGnomeScheme(QString());
    }
    ~FakeDesktop() { qputenv("PATH", oldPath); }

    FakeDesktop(const FakeDesktop &) = delete;
    FakeDesktop &operator=(const FakeDesktop &) = delete;

    // What the fake gsettings prints, e.g. "'prefer-dark'"; empty makes it fail.
    void setGnomeScheme(const QString &scheme) {
        const QString path = bin.filePath(QStringLiteral("scheme"));
        QFile::remove(path);
        if (scheme.isEmpty())
            return;
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(scheme.toUtf8() + "\n");
    }
    void setDark(bool dark) {
        setGnomeScheme(dark ? QStringLiteral("'prefer-dark'") : QStringLiteral("'default'"));
    }

private:
    QTemporaryDir bin;
    QByteArray oldPath;
};
