// The program under a flood of texts, on a bridge inside network namespaces:
// the real program on host 1, a headless peer on host 2 that sends 3,000
// texts at 300 a second, another on host 3 that sends one text right after.
// The other peer's text must not wait behind the flood, every text is stored
// once, memory stays bounded, and SIGTERM in the middle of a second flood
// ends the program quickly with every text it received stored.
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <memory>
#include <unistd.h>

#include "buildvalues.h"
#include "core/mutils.h"
#include "support/namespacehosts.h"

namespace {
constexpr int burstCount = 3000;
constexpr int burstRate = 300;

long residentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

QByteArray stored(const QString &text) {
    return mUtils::encMessage(text, QString::fromUtf8(BuildValues::storageKey));
}
} // namespace

class TestProgramReceiveBurst : public QObject {
    Q_OBJECT

private:
    QTemporaryDir root;
    std::unique_ptr<NamespaceHosts> hosts;
    std::unique_ptr<QProcess> program;
    HarnessProcess flood;
    HarnessProcess other;
    QString programHome;
    QSqlDatabase peek;

    void startHarness(HarnessProcess &h, int host, const QString &name) {
        const QString home = root.filePath(name);
        QVERIFY(QDir().mkpath(home));
        h.process =
            hosts->start(host, home, QStringLiteral(QUILLMAR_HARNESS), {QStringLiteral("--name"), name});
        QVERIFY(h.process->waitForStarted(10000));
        QVERIFY(!h.event("ready", 30000).isEmpty());
    }

    QString programKey() const { return hosts->address(1) + QStringLiteral(":5856"); }

    // Records of the store, read beside the running program.
    int count(const QString &sql) {
        QSqlQuery query(peek);
        if (!query.exec(sql) || !query.next())
            return -1;
        return query.value(0).toInt();
    }

    bool isStored(const QString &text) {
        QSqlQuery query(peek);
        query.prepare(QStringLiteral("select count(*) from message where message = :m"));
        query.bindValue(QStringLiteral(":m"), stored(text));
        return query.exec() && query.next() && query.value(0).toInt() > 0;
    }

private slots:
    void initTestCase() {
        if (::geteuid() != 0)
            QSKIP("network namespaces need root");
        QVERIFY(root.isValid());
        hosts = std::make_unique<NamespaceHosts>(QStringLiteral(QUILLMAR_NETNS),
                                                 QStringLiteral("rcvb%1").arg(::getpid()));
        if (!hosts->up(3))
            QSKIP("ip netns is not available here");

        // A sanitizer build keeps freed memory aside for a while (256 MiB by
        // default), which would hide whether the rows' memory is given back.
        const QByteArray asan = qgetenv("ASAN_OPTIONS");
        qputenv("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "quarantine_size_mb=8");
        programHome = root.filePath(QStringLiteral("program"));
        QVERIFY(QDir().mkpath(programHome));
        program = hosts->start(1, programHome, QStringLiteral(QUILLMAR_PROGRAM), {});
        QVERIFY(program->waitForStarted(10000));
        const QByteArray programOut = readUntil(*program, "Quillmar web address", 30000);
        QVERIFY2(programOut.contains("Quillmar web address"), programOut);

        startHarness(flood, 2, QStringLiteral("flood"));
        startHarness(other, 3, QStringLiteral("other"));
        const QString key = programKey();
        QVERIFY2(flood.sees(key, 20000), "the flooding peer never saw the program");
        QVERIFY2(other.sees(key, 20000), "the other peer never saw the program");

        peek = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
        peek.setDatabaseName(programHome + QStringLiteral("/.Quillmar/message_v2.db"));
        QVERIFY(peek.open());
    }

    void cleanupTestCase() {
        peek.close();
        peek = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("peek"));
        NamespaceHosts::stop({program.get(), flood.process.get(), other.process.get()});
        if (hosts)
            hosts->down();
    }

    void anotherPeersTextIsNotHeldBackByAFlood() {
        const QString key = programKey();
        flood.command(
            {{"cmd", "burst"}, {"to", key}, {"count", burstCount}, {"rate", burstRate}, {"prefix", "a"}});
        QVERIFY(!flood
                     .event(
                         [](const QJsonObject &e) {
                             return e.value("event") == "burst" && e.value("sent").toInt() >= burstCount / 2;
                         },
                         60000)
                     .isEmpty());
        const long rssHalfway = residentKiB(program->processId());
        QVERIFY(!flood.event("burstDone", 60000).isEmpty());

        const QString text = QStringLiteral("not behind the flood");
        QElapsedTimer sinceSent;
        sinceSent.start();
        other.command({{"cmd", "send"}, {"to", key}, {"text", text}});
        // Stored in the same turn that shows it.
        QTRY_VERIFY_WITH_TIMEOUT(isStored(text), 30000);
        const qint64 waited = sinceSent.elapsed();
        QVERIFY2(waited <= 2000, qPrintable(QStringLiteral("shown %1 ms after it was sent").arg(waited)));

        // Every text of the flood is stored, once.
        QTRY_COMPARE_WITH_TIMEOUT(count(QStringLiteral("select count(*) from message")), burstCount + 1,
                                  180000);
        QCOMPARE(count(QStringLiteral("select count(distinct message) from message")), burstCount + 1);

        // The list keeps a bounded number of row widgets: the second half of
        // the flood costs no more memory than the first half left in use.
        const long rssAfter = residentKiB(program->processId());
        qInfo("other peer's text stored %lld ms after it was sent; RSS %ld MiB halfway, %ld MiB at the end",
              waited, rssHalfway / 1024, rssAfter / 1024);
        QVERIFY2(
            rssAfter - rssHalfway < 128 * 1024,
            qPrintable(QStringLiteral("RSS %1 MiB -> %2 MiB").arg(rssHalfway / 1024).arg(rssAfter / 1024)));
    }

    void sigtermInTheMiddleOfAFloodKeepsWhatArrived() {
        const QString key = programKey();
        flood.command(
            {{"cmd", "burst"}, {"to", key}, {"count", burstCount}, {"rate", burstRate}, {"prefix", "b"}});
        const QJsonObject progress = flood.event(
            [](const QJsonObject &e) {
                return e.value("event") == "burst" && e.value("sent").toInt() >= 600;
            },
            30000);
        QVERIFY(!progress.isEmpty());
        const int sentBeforeSignal = progress.value("sent").toInt();

        QElapsedTimer quitting;
        quitting.start();
        ::kill(static_cast<pid_t>(program->processId()), SIGTERM);
        QVERIFY(program->waitForFinished(20000));
        const qint64 took = quitting.elapsed();
        QCOMPARE(program->exitStatus(), QProcess::NormalExit);
        QCOMPARE(program->exitCode(), 0);
        qInfo("quitting took %lld ms", took);
        QVERIFY2(took <= 5000, qPrintable(QStringLiteral("quitting took %1 ms").arg(took)));

        // What arrived before the signal is stored, with no gap and nothing twice.
        int stored = 0;
        while (stored < burstCount && isStored(QStringLiteral("b-%1").arg(stored)))
            ++stored;
        QVERIFY2(
            stored >= sentBeforeSignal,
            qPrintable(
                QStringLiteral("%1 of the %2 sent before SIGTERM stored").arg(stored).arg(sentBeforeSignal)));
        QCOMPARE(count(QStringLiteral("select count(*) from message")), burstCount + 1 + stored);
    }
};

QTEST_MAIN(TestProgramReceiveBurst)
#include "program_receive_burst.moc"
