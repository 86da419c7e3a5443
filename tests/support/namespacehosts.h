#pragma once

// Program tests on namespace hosts (tests/support/netns.sh): hosts on one
// bridge, programs started in them with a HOME of their own, and headless
// peers (the harness) driven by JSON lines.

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTest>

#include <csignal>
#include <functional>
#include <initializer_list>
#include <memory>

class NamespaceHosts {
public:
    NamespaceHosts(QString script, QString tag) : script(std::move(script)), tag(std::move(tag)) {}

    bool up(int hosts) { return isUp = run({QStringLiteral("up"), tag, QString::number(hosts)}); }
    void down() {
        if (isUp)
            run({QStringLiteral("down"), tag});
        isUp = false;
    }

    QString address(int host) const {
        QProcess p;
        p.start(script, {QStringLiteral("addr"), tag, QString::number(host)});
        p.waitForFinished(10000);
        return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
    }

    // Starts binary in the host, offscreen, with HOME (and its runtime folder) below home.
    std::unique_ptr<QProcess> start(int host, const QString &home, const QString &binary,
                                    const QStringList &arguments) const {
        QDir().mkpath(home + QStringLiteral("/run"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->start(script,
                       QStringList{QStringLiteral("exec"), tag, QString::number(host), binary} + arguments);
        return process;
    }

    // Ends every process still running the way the desktop ends a program (SIGTERM), killing one
    // that has not gone within 20 s.
    static void stop(std::initializer_list<QProcess *> processes) {
        for (QProcess *p : processes) {
            if (p != nullptr && p->state() != QProcess::NotRunning) {
                ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
                if (!p->waitForFinished(20000))
                    p->kill();
            }
        }
    }

private:
    bool run(const QStringList &arguments) const {
        QProcess p;
        p.start(script, arguments);
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    QString script;
    QString tag;
    bool isUp = false;
};

// What the process printed until marker appeared (or the time ran out).
inline QByteArray readUntil(QProcess &process, const QByteArray &marker, int timeoutMs) {
    QByteArray out;
    QDeadlineTimer deadline(timeoutMs);
    while (!out.contains(marker) && !deadline.hasExpired()) {
        process.waitForReadyRead(200);
        out += process.readAllStandardOutput();
    }
    return out;
}

// A headless peer in a namespace host: JSON commands in, JSON events out.
struct HarnessProcess {
    std::unique_ptr<QProcess> process;
    QByteArray out;

    // The next event that satisfies wanted, or an empty object.
    QJsonObject event(const std::function<bool(const QJsonObject &)> &wanted, int timeoutMs) {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            const int newline = out.indexOf('\n');
            if (newline < 0) {
                process->waitForReadyRead(100);
                out += process->readAllStandardOutput();
                continue;
            }
            const QJsonObject e = QJsonDocument::fromJson(out.left(newline)).object();
            out.remove(0, newline + 1);
            if (wanted(e))
                return e;
        }
        return {};
    }

    QJsonObject event(const char *kind, int timeoutMs) {
        return event([kind](const QJsonObject &e) { return e.value("event") == QLatin1String(kind); },
                     timeoutMs);
    }

    void command(const QJsonObject &c) {
        process->write(QJsonDocument(c).toJson(QJsonDocument::Compact) + '\n');
        process->waitForBytesWritten(5000);
    }

    // Whether the peer's online map holds key, asked again until it does or the time is up.
    bool sees(const QString &key, int timeoutMs) { return waitForMap(key, true, timeoutMs); }
    bool lost(const QString &key, int timeoutMs) { return waitForMap(key, false, timeoutMs); }

private:
    bool waitForMap(const QString &key, bool present, int timeoutMs) {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            command({{"cmd", "list"}});
            bool found = false;
            for (const auto &d : event("devices", 3000).value("devices").toArray())
                found = found || d.toObject().value("key").toString() == key;
            if (found == present)
                return true;
            QTest::qWait(200);
        }
        return false;
    }
};
