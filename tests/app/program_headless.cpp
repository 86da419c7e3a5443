// The program as a user without a display starts it: offscreen, with no
// XDG_RUNTIME_DIR, in a network namespace of its own. Its start line says
// where the web service answers, each browser-access question also reaches the
// terminal with the way to let browsers in, and a normal start leaves no Qt
// warning on the terminal.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <unistd.h>

namespace {
// Reads both channels of the program as they come.
struct Program {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QByteArray out;
    QByteArray err;

    void read() {
        out += process->readAllStandardOutput();
        err += process->readAllStandardError();
    }
    // Waits until the channel holds pattern (bounded), and says whether it does.
    bool waitFor(QByteArray Program::*channel, const QByteArray &pattern, int timeoutMs) {
        QDeadlineTimer deadline(timeoutMs);
        read();
        while (!(this->*channel).contains(pattern) && !deadline.hasExpired() &&
               process->state() == QProcess::Running) {
            process->waitForReadyRead(100);
            read();
        }
        return (this->*channel).contains(pattern);
    }
    QString startLine() const {
        const int at = out.indexOf("Quillmar");
        const int end = out.indexOf('\n', at);
        return at < 0 || end < 0 ? QString() : QString::fromUtf8(out.mid(at, end - at));
    }
    bool stop() {
        if (process->state() == QProcess::NotRunning)
            return false;
        ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
        const bool ended = process->waitForFinished(30000);
        read();
        return ended && process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    }
    ~Program() {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
};

// One request as a browser that opened http://127.0.0.1:port/ sends it, from
// the given source address, with the page's token when it has one; returns the
// whole answer, after which the program closes the connection.
QByteArray browserAnswer(const QString &from, int port, const QByteArray &method, const QByteArray &path,
                         const QByteArray &body = {}, const QByteArray &token = {}) {
    QTcpSocket socket;
    if (!socket.bind(QHostAddress(from)))
        return {};
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!socket.waitForConnected(5000))
        return {};
    const QByteArray origin = "http://127.0.0.1:" + QByteArray::number(port);
    QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                         "\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0 Safari/537.36"
                         "\r\nAccept: */*\r\nSec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: cors"
                         "\r\nReferer: " +
                         origin + "/\r\nConnection: close\r\n";
    if (method == "POST")
        request += "Origin: " + origin + "\r\nContent-Type: application/json\r\nContent-Length: " +
                   QByteArray::number(body.size()) + "\r\n";
    if (!token.isEmpty())
        request += "token: " + token + "\r\n";
    socket.write(request + "\r\n" + body);
    QByteArray answer;
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired() && socket.state() == QAbstractSocket::ConnectedState) {
        socket.waitForReadyRead(100);
        answer += socket.readAll();
    }
    return answer + socket.readAll();
}

QByteArray statusLine(const QByteArray &answer) {
    return answer.left(answer.indexOf("\r\n"));
}

QJsonObject jsonBody(const QByteArray &answer) {
    return QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).object();
}
} // namespace

class TestProgramHeadless : public QObject {
    Q_OBJECT

private:
    QTemporaryDir home;
    int count = 0;

    // A fresh user each time: own home and temporary folder, no runtime
    // folder, no display, Qt's warnings as a terminal shows them.
    QProcessEnvironment environment(const QString &userHome) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"XDG_RUNTIME_DIR", "QT_LOGGING_RULES", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("HOME"), userHome);
        env.insert(QStringLiteral("TMPDIR"), userHome + QStringLiteral("/tmp"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

    // A new user under base whose config.ini holds settings; empty on failure.
    QString newUser(const QString &base, const QByteArray &settings) {
        const QString userHome = QDir(base).filePath(QStringLiteral("user%1").arg(++count));
        if (!QDir().mkpath(userHome + QStringLiteral("/tmp")) ||
            !QDir().mkpath(userHome + QStringLiteral("/.Quillmar")))
            return {};
        QFile config(userHome + QStringLiteral("/.Quillmar/config.ini"));
        if (!config.open(QIODevice::WriteOnly) || config.write("[General]\n" + settings) < 0)
            return {};
        return userHome;
    }

    // Starts the program (through wrapper, when given) and waits for its start line.
    static std::unique_ptr<Program> start(const QStringList &wrapper, const QProcessEnvironment &env,
                                          const QString &workingFolder = QString()) {
        auto program = std::make_unique<Program>();
        program->process->setProcessEnvironment(env);
        if (!workingFolder.isEmpty())
            program->process->setWorkingDirectory(workingFolder);
        const QStringList command = wrapper + QStringList{QStringLiteral(QUILLMAR_PROGRAM)};
        program->process->start(command.front(), command.mid(1));
        if (!program->process->waitForStarted(10000) || !program->waitFor(&Program::out, "Quillmar", 30000) ||
            !program->waitFor(&Program::out, "\n", 5000))
            return nullptr;
        return program;
    }

    // start() as a new user whose config.ini holds settings.
    std::unique_ptr<Program> launch(const QStringList &wrapper, const QByteArray &settings,
                                    QString *userHome) {
        *userHome = newUser(home.path(), settings);
        if (userHome->isEmpty())
            return nullptr;
        return start(wrapper, environment(*userHome));
    }

    static int portOf(const QString &startLine) {
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral(":(\\d+)/?$")).match(startLine);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }

private slots:
    void initTestCase() {
        QVERIFY(home.isValid());
        QProcess links;
        links.start(QStringLiteral("ip"), {QStringLiteral("-o"), QStringLiteral("link")});
        QVERIFY(links.waitForFinished(10000));
        const QList<QByteArray> lines = links.readAllStandardOutput().trimmed().split('\n');
        QVERIFY2(lines.size() == 1 && lines[0].contains(": lo:"),
                 "run this test in a fresh network namespace");
        // Loopback is all this namespace has, as on a machine without a network.
        QCOMPARE(QProcess::execute(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"),
                                                          QStringLiteral("lo"), QStringLiteral("up")}),
                 0);
    }

    void startLine_data() {
        QTest::addColumn<bool>("veth");
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("loopbackAnswers");

        QTest::newRow("no local network address: the loopback address")
            << false << QByteArray()
            << "^Quillmar: web service on, no local network address; this machine only: "
               "http://127\\.0\\.0\\.1:5856/$"
            << true;
        QTest::newRow("a local network address: as it always was")
            << true << QByteArray() << "^Quillmar web address: http://10\\.213\\.251\\.[12]:5856$" << false;
        QTest::newRow("web service off")
            << false << QByteArray("web_service=false\n") << "^Quillmar: web service off$" << false;
        QTest::newRow("another port is named as listened on")
            << false << QByteArray("tcpPort=24801\n")
            << "^Quillmar: web service on, no local network address; this machine only: "
               "http://127\\.0\\.0\\.1:24801/$"
            << true;
    }

    void startLine() {
        QFETCH(bool, veth);
        QFETCH(QByteArray, settings);
        QFETCH(QString, expected);
        QFETCH(bool, loopbackAnswers);

        // A veth pair in a namespace of its own inside this one.
        const QStringList wrapper =
            veth ? QStringList{QStringLiteral("unshare"), QStringLiteral("-n"), QStringLiteral("-m"),
                               QStringLiteral("sh"), QStringLiteral(QUILLMAR_WITH_VETH)}
                 : QStringList{};
        QString userHome;
        std::unique_ptr<Program> program = launch(wrapper, settings, &userHome);
        QVERIFY(program);
        const QString line = program->startLine();
        QVERIFY2(QRegularExpression(expected).match(line).hasMatch(), qPrintable(line));
        if (loopbackAnswers)
            QCOMPARE(statusLine(browserAnswer(QStringLiteral("127.0.0.1"), portOf(line), "GET", "/hello")),
                     QByteArray("HTTP/1.1 200 OK"));
        QVERIFY(program->stop());
    }

    void temporaryFolderThatNamesNothing() {
        // TMPDIR names nothing. A /tmp of its own, so that the folder made there
        // is not the machine's.
        QTemporaryDir base(QDir::currentPath() + QStringLiteral("/headless-XXXXXX"));
        QVERIFY(base.isValid());
        const QString userHome = newUser(base.path(), QByteArray());
        QVERIFY(!userHome.isEmpty());
        const QString work = base.filePath(QStringLiteral("work"));
        QVERIFY(QDir().mkpath(work));
        QProcessEnvironment env = environment(userHome);
        env.insert(QStringLiteral("TMPDIR"), userHome + QStringLiteral("/missing"));
        // The program and this test's folder may lie under the machine's /tmp,
        // as in a fresh clone: reached through a bind of the old /tmp, each is
        // bound back at its own path inside the new one, and the old /tmp is
        // then let go, so that nothing else of it is in reach.
        const QString ownTmp = QStringLiteral(
            "set -e; mount -t tmpfs tmpfs /mnt; mkdir /mnt/tmp; mount --bind /tmp /mnt/tmp;"
            " mount -t tmpfs tmpfs /tmp;"
            " for folder in \"$1\" \"$2\"; do case $folder in /tmp/*)"
            " mkdir -p \"$folder\"; mount --bind \"/mnt/tmp/${folder#/tmp/}\" \"$folder\";; esac; done;"
            " umount /mnt/tmp; umount /mnt; shift 2; exec \"$@\"");
        const QStringList wrapper{QStringLiteral("unshare"),
                                  QStringLiteral("-m"),
                                  QStringLiteral("sh"),
                                  QStringLiteral("-c"),
                                  ownTmp,
                                  QStringLiteral("sh"),
                                  QFileInfo(QStringLiteral(QUILLMAR_PROGRAM)).canonicalPath(),
                                  QFileInfo(base.path()).canonicalFilePath()};
        std::unique_ptr<Program> program = start(wrapper, env, work);
        QVERIFY(program);

        // As without TMPDIR: the private folder under /tmp holds the single-instance socket.
        const QString socket = QStringLiteral("/proc/%1/root/tmp/runtime-%2/quillmar_server")
                                   .arg(program->process->processId())
                                   .arg(::geteuid());
        QVERIFY(QFile::exists(socket));
        QCOMPARE(QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        QVERIFY(program->stop());
        QVERIFY2(!program->err.contains("XDG_RUNTIME_DIR"), program->err.constData());
    }

    void approvalQuestionReachesTheTerminal() {
        QString userHome;
        std::unique_ptr<Program> program = launch({}, QByteArray(), &userHome);
        QVERIFY(program);
        const int port = portOf(program->startLine());
        QVERIFY2(port > 0, program->out.constData());

        // The runtime folder the program chose holds the single-instance socket.
        const QString runtime = userHome + QStringLiteral("/tmp/runtime-%1").arg(::geteuid());
        QVERIFY(QFile::exists(runtime + QStringLiteral("/quillmar_server")));

        const QByteArray firstVisit = "{\"test\":1}";
        const QByteArray visit =
            browserAnswer(QStringLiteral("127.0.0.1"), port, "POST", "/initConfig", firstVisit);
        QCOMPARE(statusLine(visit), QByteArray("HTTP/1.1 200 OK"));
        const QByteArray waitingToken = jsonBody(visit).value(QStringLiteral("token")).toString().toUtf8();
        QVERIFY(!waitingToken.isEmpty());
        QVERIFY2(program->waitFor(&Program::err, "the browser at 127.0.0.1 asks", 20000),
                 program->err.constData());
        // The same browser again joins the open question: nothing new is written.
        QCOMPARE(
            statusLine(browserAnswer(QStringLiteral("127.0.0.1"), port, "POST", "/initConfig", firstVisit)),
            QByteArray("HTTP/1.1 200 OK"));
        // Another address is another question; once it is written, a second
        // block about the first address would have come before it.
        QCOMPARE(
            statusLine(browserAnswer(QStringLiteral("127.0.0.2"), port, "POST", "/initConfig", firstVisit)),
            QByteArray("HTTP/1.1 200 OK"));
        QVERIFY2(program->waitFor(&Program::err, "the browser at 127.0.0.2 asks", 20000),
                 program->err.constData());
        QCOMPARE(program->err.count("asks for access"), 2);

        // The way in without a display: the setting and the file that holds it.
        const QByteArray settingsFile = QFile::encodeName(userHome + QStringLiteral("/.Quillmar/config.ini"));
        QVERIFY(program->err.contains("open_web_service=true in " + settingsFile));
        QVERIFY(program->err.contains("在 " + settingsFile + " 中设置 open_web_service=true"));

        QVERIFY(program->stop());
        // Neither the missing runtime folder nor the shown dialogs left a Qt warning.
        QVERIFY2(!program->err.contains("XDG_RUNTIME_DIR"), program->err.constData());
        QVERIFY2(!program->err.contains("propagateSizeHints"), program->err.constData());

        // Done as the terminal says, the waiting page gets in. Its polls alone
        // never would: the token it waits with was not approved.
        QVERIFY(program->err.contains("start it again and reload the page in the browser"));
        QVERIFY(program->err.contains("再重新启动，然后刷新浏览器中的页面"));
        QFile config(QFile::decodeName(settingsFile));
        QVERIFY(config.open(QIODevice::Append) && config.write("open_web_service=true\n") > 0);
        config.close();
        program = start({}, environment(userHome));
        QVERIFY(program);
        const QByteArray reload = browserAnswer(QStringLiteral("127.0.0.1"), portOf(program->startLine()),
                                                "POST", "/initConfig", firstVisit, waitingToken);
        QCOMPARE(jsonBody(reload).value(QStringLiteral("pass")), QJsonValue(true));
        QVERIFY(program->stop());
    }
};

QTEST_GUILESS_MAIN(TestProgramHeadless)
#include "program_headless.moc"
