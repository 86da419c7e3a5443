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
#include "support/namespacehosts.h"

class TestProgramTwoInstances : public QObject {
    Q_OBJECT

private:
    QTemporaryDir root;
    std::unique_ptr<NamespaceHosts> hosts;
    std::unique_ptr<QProcess> program;
    HarnessProcess harness;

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
        hosts = std::make_unique<NamespaceHosts>(QStringLiteral(QUILLMAR_NETNS),
                                                 QStringLiteral("app2i%1").arg(::getpid()));
        if (!hosts->up(2))
            QSKIP("ip netns is not available here");
    }

    void cleanupTestCase() {
        NamespaceHosts::stop({program.get(), harness.process.get()});
        if (hosts)
            hosts->down();
    }

    void textThroughThePeerServiceReachesTheOtherStore() {
        const QString programHome = root.filePath(QStringLiteral("h1"));
        const QString harnessHome = root.filePath(QStringLiteral("h2"));
        QVERIFY(QDir().mkpath(programHome));
        QVERIFY(QDir().mkpath(harnessHome));

        program = hosts->start(1, programHome, QStringLiteral(QUILLMAR_PROGRAM), {});
        QVERIFY(program->waitForStarted(10000));
        const QByteArray programOut = readUntil(*program, "Quillmar web address", 30000);
        const QString programIp = hosts->address(1);
        QVERIFY2(programOut.contains(QStringLiteral("http://%1:5856").arg(programIp).toLatin1()), programOut);

        harness.process = hosts->start(2, harnessHome, QStringLiteral(QUILLMAR_HARNESS),
                                       {QStringLiteral("--name"), "sender"});
        QVERIFY(harness.process->waitForStarted(10000));
        QVERIFY(!harness.event("ready", 30000).isEmpty());

        // The harness learns the program from its answer to the presence notice.
        const QString key = programIp + QStringLiteral(":5856");
        QVERIFY2(harness.sees(key, 15000), "the program never appeared in the harness's online map");

        const QString text = QStringLiteral("跨命名空间 hello %1").arg(::getpid());
        harness.command({{"cmd", "send"}, {"to", key}, {"text", text}});
        QTRY_VERIFY_WITH_TIMEOUT(storedTexts(programHome).contains(text), 15000);

        // A long text goes over TCP and lands the same way.
        const QString longText = QString(900, QChar(0x5b57)) + QStringLiteral(" end");
        harness.command({{"cmd", "send"}, {"to", key}, {"text", longText}});
        QTRY_VERIFY_WITH_TIMEOUT(storedTexts(programHome).contains(longText), 15000);

        ::kill(static_cast<pid_t>(program->processId()), SIGTERM);
        QVERIFY(program->waitForFinished(20000));
        QCOMPARE(program->exitCode(), 0);
        // Quitting sends the offline notice: the harness drops the program at once.
        const bool gone = harness.lost(key, 10000);
        QVERIFY2(gone, "the program's offline notice did not reach the harness");
    }
};

QTEST_MAIN(TestProgramTwoInstances)
#include "program_two_instances.moc"
