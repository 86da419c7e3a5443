// Two peers on a bridge inside network namespaces: the real program on host 1
// and a headless peer service (the harness) on host 2. A text sent through
// the peer service of host 2 must land in the program's message store.
#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <unistd.h>

#include "app/message.h"
#include "app/messagedb.h"
#include "core/config.h"

class TestProgramTwoInstances : public QObject {
    Q_OBJECT

private:
    QTemporaryDir root;
    QString tag;
    bool hostsUp = false;
    std::unique_ptr<QProcess> program;
    std::unique_ptr<QProcess> harness;
    QByteArray harnessOut;

    static QString netns() { return QStringLiteral(QUILLMAR_NETNS); }

    bool run(const QStringList &arguments) {
        QProcess p;
        p.start(netns(), arguments);
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    QString address(int host) {
        QProcess p;
        p.start(netns(), {QStringLiteral("addr"), tag, QString::number(host)});
        p.waitForFinished(10000);
        return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
    }

    std::unique_ptr<QProcess> inHost(int host, const QString &home, const QString &program,
                                     const QStringList &arguments) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QDir().mkpath(home + QStringLiteral("/run"));
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->start(netns(),
                       QStringList{QStringLiteral("exec"), tag, QString::number(host), program} + arguments);
        return process;
    }

    // The next JSON line of the harness that satisfies the test, or an empty object.
    QJsonObject harnessEvent(const std::function<bool(const QJsonObject &)> &wanted, int timeoutMs) {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            const int newline = harnessOut.indexOf('\n');
            if (newline < 0) {
                harness->waitForReadyRead(200);
                harnessOut += harness->readAllStandardOutput();
                continue;
            }
            const QByteArray line = harnessOut.left(newline);
            harnessOut.remove(0, newline + 1);
            const QJsonObject event = QJsonDocument::fromJson(line).object();
            if (wanted(event))
                return event;
        }
        return {};
    }

    void command(const QJsonObject &c) {
        harness->write(QJsonDocument(c).toJson(QJsonDocument::Compact) + '\n');
        harness->waitForBytesWritten(5000);
    }

    QStringList storedTexts(const QString &home) {
        static int opened = 0;
        MessageDB store(home + QStringLiteral("/.Quillmar/message_v2.db"),
                        QStringLiteral("peek%1").arg(++opened));
        QStringList texts;
        for (Message *m : store.queryList(1000, 0, nullptr)) {
            texts << m->getMessage();
            delete m;
        }
        return texts;
    }

private slots:
    void initTestCase() {
        if (::geteuid() != 0)
            QSKIP("network namespaces need root");
        QVERIFY(root.isValid());
        qputenv("HOME", root.path().toUtf8());
        Config::instance()->init();
        tag = QStringLiteral("app2i%1").arg(::getpid());
        hostsUp = run({QStringLiteral("up"), tag, QStringLiteral("2")});
        if (!hostsUp)
            QSKIP("ip netns is not available here");
    }

    void cleanupTestCase() {
        for (auto *p : {program.get(), harness.get()}) {
            if (p != nullptr && p->state() != QProcess::NotRunning) {
                ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
                if (!p->waitForFinished(20000))
                    p->kill();
            }
        }
        if (hostsUp)
            run({QStringLiteral("down"), tag});
    }

    void textThroughThePeerServiceReachesTheOtherStore() {
        const QString programHome = root.filePath(QStringLiteral("h1"));
        const QString harnessHome = root.filePath(QStringLiteral("h2"));
        QVERIFY(QDir().mkpath(programHome));
        QVERIFY(QDir().mkpath(harnessHome));

        program = inHost(1, programHome, QStringLiteral(QUILLMAR_PROGRAM), {});
        QVERIFY(program->waitForStarted(10000));
        QByteArray programOut;
        QDeadlineTimer started(30000);
        while (!programOut.contains("Quillmar web address") && !started.hasExpired()) {
            program->waitForReadyRead(200);
            programOut += program->readAllStandardOutput();
        }
        const QString programIp = address(1);
        QVERIFY2(programOut.contains(QStringLiteral("http://%1:5856").arg(programIp).toLatin1()), programOut);

        harness =
            inHost(2, harnessHome, QStringLiteral(QUILLMAR_HARNESS), {QStringLiteral("--name"), "sender"});
        QVERIFY(harness->waitForStarted(10000));
        QVERIFY(
            !harnessEvent([](const QJsonObject &e) { return e.value("event") == "ready"; }, 30000).isEmpty());

        // The harness learns the program from its answer to the presence notice.
        const QString key = programIp + QStringLiteral(":5856");
        bool seen = false;
        QDeadlineTimer discovery(15000);
        while (!seen && !discovery.hasExpired()) {
            command({{"cmd", "list"}});
            const QJsonObject devices =
                harnessEvent([](const QJsonObject &e) { return e.value("event") == "devices"; }, 3000);
            for (const auto &d : devices.value("devices").toArray())
                seen = seen || d.toObject().value("key").toString() == key;
            if (!seen)
                QTest::qWait(300);
        }
        QVERIFY2(seen, "the program never appeared in the harness's online map");

        const QString text = QStringLiteral("跨命名空间 hello %1").arg(::getpid());
        command({{"cmd", "send"}, {"to", key}, {"text", text}});
        QTRY_VERIFY_WITH_TIMEOUT(storedTexts(programHome).contains(text), 15000);

        // A long text goes over TCP and lands the same way.
        const QString longText = QString(900, QChar(0x5b57)) + QStringLiteral(" end");
        command({{"cmd", "send"}, {"to", key}, {"text", longText}});
        QTRY_VERIFY_WITH_TIMEOUT(storedTexts(programHome).contains(longText), 15000);

        ::kill(static_cast<pid_t>(program->processId()), SIGTERM);
        QVERIFY(program->waitForFinished(20000));
        QCOMPARE(program->exitCode(), 0);
        // Quitting sends the offline notice: the harness drops the program at once.
        bool gone = false;
        QDeadlineTimer offline(10000);
        while (!gone && !offline.hasExpired()) {
            command({{"cmd", "list"}});
            const QJsonObject devices =
                harnessEvent([](const QJsonObject &e) { return e.value("event") == "devices"; }, 3000);
            gone = true;
            for (const auto &d : devices.value("devices").toArray())
                gone = gone && d.toObject().value("key").toString() != key;
            if (!gone)
                QTest::qWait(200);
        }
        QVERIFY2(gone, "the program's offline notice did not reach the harness");
    }
};

QTEST_MAIN(TestProgramTwoInstances)
#include "program_two_instances.moc"
