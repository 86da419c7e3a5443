#pragma once

// A session bus of the test's own (dbus-daemon started for it), so that D-Bus
// code talks to stand-ins the test registers and never to the real desktop.
// Start it before anything touches QDBusConnection::sessionBus(): Qt connects
// to the session bus once per process.

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtGlobal>

class PrivateSessionBus {
public:
    PrivateSessionBus() {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty() || !dir.isValid())
            return;
        const QString config = dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        // Only this user, only a socket in the test's folder, nothing activated.
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type>"
                   "<listen>unix:dir=" +
                   dir.path().toUtf8() +
                   "</listen><auth>EXTERNAL</auth>"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        file.close();
        daemonProcess.start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                     QStringLiteral("--print-address=1")});
        if (!daemonProcess.waitForStarted(5000) || !daemonProcess.waitForReadyRead(5000))
            return;
        address = daemonProcess.readLine().trimmed();
        if (!address.isEmpty())
            qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    }
    ~PrivateSessionBus() {
        if (daemonProcess.state() != QProcess::NotRunning) {
            daemonProcess.terminate();
            if (!daemonProcess.waitForFinished(3000))
                daemonProcess.kill();
            daemonProcess.waitForFinished(3000);
        }
    }

    PrivateSessionBus(const PrivateSessionBus &) = delete;
    PrivateSessionBus &operator=(const PrivateSessionBus &) = delete;

    bool isRunning() const { return !address.isEmpty(); }

private:
    QTemporaryDir dir;
    QProcess daemonProcess;
    QByteArray address;
};
