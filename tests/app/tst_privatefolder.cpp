// The settings folder and everything the program keeps in it (the settings
// file, the message store, the token store, the received-media index and their
// journals) are its owner's alone after a start and after each store opens,
// whatever the umask and whatever modes an earlier version left.
#include "app/messagedb.h"
#include "app/web/tokendbutil.h"
#include "core/config.h"
#include "protocol/mediaidpathdbutil.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>

namespace {

const QStringList databases{QStringLiteral("message_v2.db"), QStringLiteral("token_list_new.db"),
                            QStringLiteral("media_id_path_list.db")};

int modeOf(const QString &path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

QString octal(int mode) {
    return mode < 0 ? QStringLiteral("missing") : QStringLiteral("0%1").arg(mode, 3, 8, QLatin1Char('0'));
}

void makeWithMode(const QString &path, int mode) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);
}

// The mode of every file beside database (itself and its journals) that
// exists, keyed by name.
QMap<QString, int> modesBeside(const QString &database) {
    QMap<QString, int> modes;
    for (const QString &path : {database, database + "-journal", database + "-wal", database + "-shm"}) {
        if (QFile::exists(path))
            modes.insert(QFileInfo(path).fileName(), modeOf(path));
    }
    return modes;
}

// The files beside database while a second connection holds a write open:
// the rollback journal, or the write-ahead log and its index.
QMap<QString, int> modesDuringWrite(const QString &database) {
    QMap<QString, int> modes;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("probe"));
        db.setDatabaseName(database);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("BEGIN IMMEDIATE")) && q.exec(QStringLiteral("CREATE TABLE probe(a)")))
                modes = modesBeside(database);
            q.exec(QStringLiteral("ROLLBACK"));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("probe"));
    return modes;
}

QMap<QString, int> allPrivate(const QMap<QString, int> &modes) {
    QMap<QString, int> expected;
    for (auto it = modes.constBegin(); it != modes.constEnd(); ++it)
        expected.insert(it.key(), 0600);
    return expected;
}

} // namespace

class TestPrivateFolder : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { startingUmask = ::umask(0022); }
    void cleanup() {
        ::umask(0022);
        TokenDBUtil::shutdown();
    }
    void cleanupTestCase() { ::umask(startingUmask); }
    void modesAfterStartAndOpening_data();
    void modesAfterStartAndOpening();

private:
    mode_t startingUmask = 0022;
};

void TestPrivateFolder::modesAfterStartAndOpening_data() {
    QTest::addColumn<int>("mask");
    QTest::addColumn<bool>("leftBefore");
    QTest::newRow("umask 0000, first start") << 0000 << false;
    QTest::newRow("umask 0022, first start") << 0022 << false;
    QTest::newRow("umask 0000, 0755 folder and 0644 files") << 0000 << true;
    QTest::newRow("umask 0022, 0755 folder and 0644 files") << 0022 << true;
}

void TestPrivateFolder::modesAfterStartAndOpening() {
    QFETCH(int, mask);
    QFETCH(bool, leftBefore);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    qputenv("HOME", home.path().toUtf8());
    const QString folder = home.path() + QStringLiteral("/.Quillmar");
    const QString settings = folder + QStringLiteral("/config.ini");
    QStringList earlier;
    if (leftBefore) {
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        earlier << settings;
        for (const QString &name : databases) {
            earlier << folder + "/" + name;
            // Empty journals: SQLite reads them as none, so the stores still open.
            for (const QString &suffix : {QStringLiteral("-journal"), QStringLiteral("-wal")})
                earlier << folder + "/" + name + suffix;
        }
        for (const QString &path : earlier)
            makeWithMode(path, 0644);
    }
    ::umask(mode_t(mask));

    Config *const config = Config::instance();
    config->init();
    QCOMPARE(octal(modeOf(folder)), octal(0700));
    QCOMPARE(octal(modeOf(settings)), octal(0600));
    for (const QString &path : earlier)
        QVERIFY2(modeOf(path) == 0600, qPrintable(path + " is " + octal(modeOf(path))));
    // Storing a setting replaces the file through a new one.
    config->settingsFile->setValue(QStringLiteral("userName"), QStringLiteral("owner"));
    config->settingsFile->sync();
    QCOMPARE(octal(modeOf(settings)), octal(0600));

    {
        MessageDB messages(MessageDB::defaultDatabaseFile(), QStringLiteral("privacy"));
        QVERIFY(messages.isOpen());
        const QString file = folder + QStringLiteral("/message_v2.db");
        // The store keeps a write-ahead log and its index open beside it.
        QVERIFY(QFile::exists(file + "-wal") && QFile::exists(file + "-shm"));
        const QMap<QString, int> open = modesBeside(file);
        QCOMPARE(open, allPrivate(open));
        const QMap<QString, int> writing = modesDuringWrite(file);
        QVERIFY(writing.size() >= 3);
        QCOMPARE(writing, allPrivate(writing));
    }

    QVERIFY(TokenDBUtil::instance().addToken(QStringLiteral("0123456789abcdef0123456789abcdef"), false,
                                             QStringLiteral("192.168.1.9")));
    {
        const QString file = folder + QStringLiteral("/token_list_new.db");
        const QMap<QString, int> writing = modesDuringWrite(file);
        QVERIFY(writing.contains(QStringLiteral("token_list_new.db-journal")));
        QCOMPARE(writing, allPrivate(writing));
    }

    {
        MediaIdPathDBUtil index;
        QVERIFY(index.addMediaIdPath(7, QStringLiteral("a.jpg"), QString(), QDateTime(), true));
    }
    {
        const QString file = folder + QStringLiteral("/media_id_path_list.db");
        const QMap<QString, int> writing = modesDuringWrite(file);
        QVERIFY(writing.contains(QStringLiteral("media_id_path_list.db-journal")));
        QCOMPARE(writing, allPrivate(writing));
    }

    // Nothing in the folder is left to group or others.
    for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden)) {
        QVERIFY2((modeOf(entry.absoluteFilePath()) & 0077) == 0,
                 qPrintable(entry.fileName() + " is " + octal(modeOf(entry.absoluteFilePath()))));
    }
}

QTEST_GUILESS_MAIN(TestPrivateFolder)
#include "tst_privatefolder.moc"
