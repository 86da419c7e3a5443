// The runtime folder chosen when XDG_RUNTIME_DIR is missing, and the filter
// that keeps the offscreen platform's size-hint warning off the terminal.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include "app/offscreenwarningfilter.h"
#include "app/runtimefolder.h"

namespace {
// Filled by capture() and emptied by the filter test before each message, so that no row sees what
// an earlier one left.
QStringList captured;

// Stands at the end of the handler chain and keeps only the text. Type and context are dropped, so
// a row is judged by whether its message arrived.
void capture(QtMsgType, const QMessageLogContext &, const QString &message) {
    captured.append(message);
}

// The defaults describe a path that could not be read. An owner of 0 is also root's id, so the
// owner means something only when exists is true.
struct Entry {
    bool exists = false;
    bool isDir = false;
    bool isLink = false;
    uid_t owner = 0;
    mode_t mode = 0;
};

// Uses lstat, not stat, so a link is reported as itself. Following it would show the target
// folder, and isLink could never become true.
Entry look(const QString &path) {
    struct stat st {};
    Entry e;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return e;
    e.exists = true;
    e.isDir = S_ISDIR(st.st_mode);
    e.isLink = S_ISLNK(st.st_mode);
    e.owner = st.st_uid;
    // Drops the file type bits but keeps setuid, setgid and sticky: a folder's 040700 becomes
    // 0700, while 041777 stays 01777 and fails a comparison with 0700.
    e.mode = st.st_mode & 07777;
    return e;
}
} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot of the same name
// ending in _data.
class TestHeadlessStart : public QObject {
    Q_OBJECT

private slots:
    void choose_data();
    void choose();
    void nextNamesAreTriedInTurn();
    void rootThatIsNoFolderMakesNothing_data();
    void rootThatIsNoFolderMakesNothing();
    void filterDropsOnlyTheSizeHintWarning_data();
    void filterDropsOnlyTheSizeHintWarning();
};

// What sits at <tmp>/runtime-<uid> before the choice.
enum class Before { Nothing, PrivateFolder, OpenMode, OtherOwner, Link, PlainFile };

void TestHeadlessStart::choose_data() {
    QTest::addColumn<bool>("variableSet");
    // Carries a Before value as an int, a type QFETCH can read without registering the enum;
    // choose() casts it back.
    QTest::addColumn<int>("before");
    // Where the choice lands: the variable's own value, the usual name, or the next one.
    QTest::addColumn<QString>("expected");

    QTest::newRow("variable set: kept as it is") << true << int(Before::Nothing) << "set";
    QTest::newRow("unset, nothing there: created") << false << int(Before::Nothing) << "usual";
    QTest::newRow("unset, own private folder: reused") << false << int(Before::PrivateFolder) << "usual";
    QTest::newRow("unset, folder open to others: refused") << false << int(Before::OpenMode) << "next";
    QTest::newRow("unset, folder of another user: refused") << false << int(Before::OtherOwner) << "next";
    QTest::newRow("unset, link to a private folder: refused") << false << int(Before::Link) << "next";
    QTest::newRow("unset, a plain file: refused") << false << int(Before::PlainFile) << "next";
}

// Puts one kind of entry at the usual name, lets RuntimeFolder::choose() decide, then checks both
// the result and what became of the entry.
void TestHeadlessStart::choose() {
    QFETCH(bool, variableSet);
    QFETCH(int, before);
    QFETCH(QString, expected);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // The effective id is the one mkdir gives to new folders, so the owner check below compares
    // like with like.
    const uid_t uid = ::geteuid();
    const QString usual = tmp.filePath(QStringLiteral("runtime-%1").arg(uid));
    const QByteArray usualPath = QFile::encodeName(usual);
    // A file inside the folder tells reuse from replacement: a folder removed and made again would
    // have the same owner and mode but no marker.
    const QString marker = usual + QStringLiteral("/kept");

    switch (Before(before)) {
    case Before::Nothing:
        break;
    case Before::PrivateFolder:
        QVERIFY(::mkdir(usualPath.constData(), 0700) == 0);
        QVERIFY(QFile(marker).open(QIODevice::WriteOnly));
        break;
    case Before::OpenMode:
        QVERIFY(::mkdir(usualPath.constData(), 0700) == 0);
        // mkdir's mode is cut by the umask, chmod's is not, so the folder is 0755 whatever umask
        // the test runs under.
        QVERIFY(::chmod(usualPath.constData(), 0755) == 0);
        QVERIFY(QFile(marker).open(QIODevice::WriteOnly));
        break;
    case Before::OtherOwner:
        // Only root may give a folder away. The skip ends this row alone; the other rows still
        // run.
        if (uid != 0)
            QSKIP("giving a folder to another user needs root");
        QVERIFY(::mkdir(usualPath.constData(), 0700) == 0);
        // The mode stays 0700, so the owner is the only ground for refusing this folder.
        QVERIFY(::chown(usualPath.constData(), 65534, 65534) == 0);
        break;
    case Before::Link: {
        // The target is itself a 0700 folder of this user, so a check that followed the link would
        // accept it.
        const QByteArray target = QFile::encodeName(tmp.filePath(QStringLiteral("elsewhere")));
        QVERIFY(::mkdir(target.constData(), 0700) == 0);
        QVERIFY(::symlink(target.constData(), usualPath.constData()) == 0);
        break;
    }
    case Before::PlainFile:
        QVERIFY(QFile(usual).open(QIODevice::WriteOnly));
        break;
    }
    // Must be taken before choose() runs, as the later comparison needs the state from before the
    // call.
    const Entry was = look(usual);

    const QString set = tmp.filePath(QStringLiteral("given"));
    // A null string stands for the missing variable.
    const QString chosen = RuntimeFolder::choose(variableSet ? set : QString(), tmp.path(), uid);

    if (expected == QLatin1String("set")) {
        QCOMPARE(chosen, set);
        // The user's own choice is not made, checked or changed here.
        QVERIFY(!look(set).exists);
        QVERIFY(!look(usual).exists);
        return;
    }
    QCOMPARE(chosen, expected == QLatin1String("usual") ? usual : usual + QStringLiteral("-1"));
    const Entry now = look(chosen);
    QVERIFY(now.isDir);
    QVERIFY(!now.isLink);
    QCOMPARE(now.owner, uid);
    QCOMPARE(now.mode, mode_t(0700));
    if (Before(before) == Before::PrivateFolder)
        QVERIFY(QFile::exists(marker));
    if (expected == QLatin1String("next")) {
        // What was refused is left as it was.
        const Entry left = look(usual);
        QCOMPARE(left.exists, was.exists);
        QCOMPARE(left.isLink, was.isLink);
        QCOMPARE(left.owner, was.owner);
        QCOMPARE(left.mode, was.mode);
    }
}

void TestHeadlessStart::nextNamesAreTriedInTurn() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const uid_t uid = ::geteuid();
    const QString usual = tmp.filePath(QStringLiteral("runtime-%1").arg(uid));
    // Every name taken by something unfit: none is chosen, none is touched.
    for (int i = 0; i < RuntimeFolder::maxTries; ++i) {
        // The first name has no suffix, so index 1 gives "-1" and the last one tried ends in
        // maxTries - 1.
        const QString name = i == 0 ? usual : usual + QStringLiteral("-%1").arg(i);
        QVERIFY(QFile(name).open(QIODevice::WriteOnly));
    }
    QCOMPARE(RuntimeFolder::choose(QString(), tmp.path(), uid), QString());
    // One freed in the middle is the one a second launch finds as well.
    QVERIFY(QFile::remove(usual + QStringLiteral("-7")));
    // The first call makes the folder in the gap; the second must accept that same folder instead
    // of moving on. This needs maxTries to be above 7.
    QCOMPARE(RuntimeFolder::choose(QString(), tmp.path(), uid), usual + QStringLiteral("-7"));
    QCOMPARE(RuntimeFolder::choose(QString(), tmp.path(), uid), usual + QStringLiteral("-7"));
}

void TestHeadlessStart::rootThatIsNoFolderMakesNothing_data() {
    QTest::addColumn<QString>("root");
    // What the temporary folder reads as when TMPDIR names no folder.
    QTest::newRow("empty") << QString();
    QTest::newRow("relative") << QStringLiteral("tmp");
}

void TestHeadlessStart::rootThatIsNoFolderMakesNothing() {
    QFETCH(QString, root);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString before = QDir::currentPath();
    // A relative root resolves against the working folder, so an empty one is used to make
    // anything created show up.
    QVERIFY(QDir::setCurrent(work.path()));
    const QString chosen = RuntimeFolder::choose(QString(), root, ::geteuid());
    const QStringList made =
        QDir(work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    // The working folder belongs to the whole process. It is restored before the comparisons,
    // because a failing QCOMPARE returns at once and would leave later tests in a folder that is
    // being deleted.
    QVERIFY(QDir::setCurrent(before));
    // A folder under the working folder would be no runtime folder at all.
    QCOMPARE(chosen, QString());
    QCOMPARE(made, QStringList());
}

void TestHeadlessStart::filterDropsOnlyTheSizeHintWarning_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("passes");

    const QString hint = QStringLiteral("This plugin does not support propagateSizeHints()");
    QTest::newRow("the size-hint warning") << int(QtWarningMsg) << hint << false;
    QTest::newRow("another warning") << int(QtWarningMsg) << QStringLiteral("QFile::open: No file name")
                                     << true;
    // Together with the critical row below, this pins the match to the whole text and the warning
    // type; a prefix test would drop this message.
    QTest::newRow("a longer text that starts alike")
        << int(QtWarningMsg) << hint + QStringLiteral(" here") << true;
    QTest::newRow("the same text as a critical") << int(QtCriticalMsg) << hint << true;
    QTest::newRow("an info") << int(QtInfoMsg) << QStringLiteral("started") << true;
}

void TestHeadlessStart::filterDropsOnlyTheSizeHintWarning() {
    QFETCH(int, type);
    QFETCH(QString, message);
    QFETCH(bool, passes);

    // The test runs on the offscreen platform; the filter hands on to what was there.
    static const bool installed = [] {
        // The order matters: capture() has to be in place first to be the handler the filter hands
        // on to. The static runs this once for all rows, and the second install() checks that a
        // repeat still delivers a passing message exactly once.
        qInstallMessageHandler(capture);
        OffscreenWarningFilter::install();
        OffscreenWarningFilter::install();
        return true;
    }();
    QVERIFY(installed);
    captured.clear();
    const QByteArray text = message.toUtf8();
    switch (QtMsgType(type)) {
    case QtWarningMsg:
        // The text goes in as an argument, not as the format, so a percent sign in a row would be
        // printed as it is.
        qWarning("%s", text.constData());
        break;
    case QtCriticalMsg:
        qCritical("%s", text.constData());
        break;
    default:
        qInfo("%s", text.constData());
        break;
    }
    // Compares the whole list, so a message delivered twice fails just as a lost one does.
    QCOMPARE(captured, passes ? QStringList{message} : QStringList{});
}

QTEST_MAIN(TestHeadlessStart)
#include "tst_headlessstart.moc"
