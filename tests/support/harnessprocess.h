/*
 * Starts one child process with its own home folder and turns its standard output into a queue of
 * events that can be asked for in any order. Raw output collects in pending until a line is
 * complete, and parsed events that did not match go to kept. Both event overloads share these two
 * stores, and output is read only while one of them waits. The child lives as long as the object.
 */
#pragma once

// One peerharness in a namespace host, driven from a Qt test: its JSON events
// are read line by line, its commands written as JSON lines.
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <csignal>
#include <functional>
#include <memory>
#include <vector>

class HarnessProcess {
public:
    HarnessProcess(const QString &netns, const QString &tag, int host, const QString &harness,
                   const QString &home, const QStringList &arguments) {
        QDir().mkpath(home + QStringLiteral("/run"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        // Keeps the child's standard error out of the stream that event() parses.
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(netns,
                      QStringList{QStringLiteral("exec"), tag, QString::number(host), harness} + arguments);
    }

    ~HarnessProcess() {
        if (process.state() == QProcess::NotRunning)
            return;
        // Asks first, so the child can end by itself; the kill follows only after 20 s.
        command({{"cmd", "quit"}});
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    HarnessProcess(const HarnessProcess &) = delete;
    HarnessProcess &operator=(const HarnessProcess &) = delete;

    // The first event not taken before that satisfies wanted, or an empty
    // object after the time-out; events passed over are kept for later.
    QJsonObject event(const std::function<bool(const QJsonObject &)> &wanted, int timeoutMs) {
        // Kept events arrived before anything in pending, so they are searched first, oldest
        // first, even when timeoutMs is 0.
        for (auto it = kept.begin(); it != kept.end(); ++it) {
            if (wanted(*it)) {
                const QJsonObject found = *it;
                kept.erase(it);
                return found;
            }
        }
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            const int newline = pending.indexOf('\n');
            if (newline < 0) {
                process.waitForReadyRead(100);
                pending += process.readAllStandardOutput();
                continue;
            }
            // A line that is not a JSON object becomes an empty object here and is offered to
            // wanted like the rest.
            const QJsonObject e = QJsonDocument::fromJson(pending.left(newline)).object();
            pending.remove(0, newline + 1);
            if (wanted(e))
                return e;
            kept.push_back(e);
        }
        return {};
    }

    QJsonObject event(const QString &kind, int timeoutMs,
                      const std::function<bool(const QJsonObject &)> &also = {}) {
        return event([&](const QJsonObject &e) { return e.value("event") == kind && (!also || also(e)); },
                     timeoutMs);
    }

    void command(const QJsonObject &c) {
        // Compact output has no line breaks, so the newline ends exactly one command.
        process.write(QJsonDocument(c).toJson(QJsonDocument::Compact) + '\n');
        process.waitForBytesWritten(5000);
    }

    QProcess process;

private:
    QByteArray pending;
    std::vector<QJsonObject> kept;
};
