// The program itself: a second launch hands its paths to the running instance
// and exits with -1 while the first keeps running; quitting by SIGTERM ends
// the first cleanly so that the next launch is a first instance again. The
// program starts the hub, so this test runs in a network namespace of its own.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <unistd.h>

class TestProgramSingleInstance : public QObject {
    Q_OBJECT

private:
    QTemporaryDir home;
    QString runtime;

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

    std::unique_ptr<QProcess> launch(const QStringList &arguments) const {
        return launch(arguments, environment());
    }

    static std::unique_ptr<QProcess> launch(const QStringList &arguments, const QProcessEnvironment &env) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::SeparateChannels);
        process->start(QStringLiteral(QUILLMAR_PROGRAM), arguments);
        return process;
    }

    // Starts a first instance and waits until it prints its start-up line.
    std::unique_ptr<QProcess> launchFirst() const { return launchFirst(environment()); }

    static std::unique_ptr<QProcess> launchFirst(const QProcessEnvironment &env) {
        std::unique_ptr<QProcess> first = launch({}, env);
        if (!first->waitForStarted(10000))
            return nullptr;
        QByteArray out;
        QDeadlineTimer deadline(30000);
        while (!out.contains("Quillmar") && !deadline.hasExpired() && first->state() == QProcess::Running) {
            first->waitForReadyRead(200);
            out += first->readAllStandardOutput();
        }
        return out.contains("Quillmar") ? std::move(first) : nullptr;
    }

    static bool terminate(QProcess &process, int *exitCode) {
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        if (!process.waitForFinished(30000))
            return false;
        *exitCode = process.exitCode();
        return process.exitStatus() == QProcess::NormalExit;
    }

    QString serverPath() const { return runtime + QStringLiteral("/quillmar_server"); }

private slots:
    void initTestCase() {
        QVERIFY(home.isValid());
        runtime = home.filePath(QStringLiteral("run"));
        QVERIFY(QDir().mkpath(runtime));
    }

    void secondLaunchHandsOverAndExits_data() {
        QTest::addColumn<bool>("runtimeVariable");
        QTest::newRow("XDG_RUNTIME_DIR set") << true;
        // Every launch of the user picks the same private folder under the
        // temporary folder, so the second still finds the first.
        QTest::newRow("XDG_RUNTIME_DIR missing") << false;
    }

    void secondLaunchHandsOverAndExits() {
        QFETCH(bool, runtimeVariable);
        QProcessEnvironment env = environment();
        QString socket = serverPath();
        if (!runtimeVariable) {
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
            const QString tmp = home.filePath(QStringLiteral("tmp"));
            QVERIFY(QDir().mkpath(tmp));
            env.insert(QStringLiteral("TMPDIR"), tmp);
            socket = tmp + QStringLiteral("/runtime-%1/quillmar_server").arg(::geteuid());
        }
        std::unique_ptr<QProcess> first = launchFirst(env);
        QVERIFY(first);
        QVERIFY(QFile::exists(socket));

        const QString a = home.filePath(QStringLiteral("a.txt"));
        const QString b = home.filePath(QStringLiteral("b folder"));
        QFile f(a);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QVERIFY(QDir().mkpath(b));

        std::unique_ptr<QProcess> second = launch({a, home.filePath(QStringLiteral("missing")), b}, env);
        QVERIFY(second->waitForFinished(40000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(static_cast<signed char>(second->exitCode()), static_cast<signed char>(-1));
        // A second instance shows nothing and prints no start-up line.
        QVERIFY(!second->readAllStandardOutput().contains("Quillmar"));

        std::unique_ptr<QProcess> third = launch({}, env);
        QVERIFY(third->waitForFinished(40000));
        QCOMPARE(static_cast<signed char>(third->exitCode()), static_cast<signed char>(-1));

        QTest::qWait(300);
        QCOMPARE(first->state(), QProcess::Running);

        int code = -2;
        QVERIFY(terminate(*first, &code));
        QCOMPARE(code, 0);
        QVERIFY(!QFile::exists(socket));

        // The next launch is a first instance again.
        std::unique_ptr<QProcess> again = launchFirst(env);
        QVERIFY(again);
        QVERIFY(terminate(*again, &code));
        QCOMPARE(code, 0);
    }

    void sigintQuitsLikeTheProgramsOwnQuit() {
        std::unique_ptr<QProcess> first = launchFirst();
        QVERIFY(first);
        ::kill(static_cast<pid_t>(first->processId()), SIGINT);
        QVERIFY(first->waitForFinished(30000));
        QCOMPARE(first->exitStatus(), QProcess::NormalExit);
        QCOMPARE(first->exitCode(), 0);
        QVERIFY(!QFile::exists(serverPath()));
    }

    void unusableServerPathExitsWithOne() {
        // A folder where the socket belongs: nothing answers, it cannot be
        // removed, and listening fails.
        QVERIFY(QDir().mkpath(serverPath()));
        std::unique_ptr<QProcess> blocked = launch({});
        QVERIFY(blocked->waitForFinished(30000));
        QCOMPARE(blocked->exitCode(), 1);
        QVERIFY(QDir().rmdir(serverPath()));
    }
};

QTEST_GUILESS_MAIN(TestProgramSingleInstance)
#include "program_single_instance.moc"
