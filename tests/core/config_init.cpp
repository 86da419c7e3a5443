#include "core/colourcontrast.h"
#include "core/config.h"

#include "support/fakedesktop.h"

#include "buildvalues.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

// Config is one object per process: each test gives it a fresh home folder
// and loads it again, as a new start of the program would.
class TestConfigInit : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test and again before each data row, so rows never share a
    // home folder.
    void init();
    void unknownThemeRightAfterLoading();
    void firstStart();
    void secondStartKeepsId();
    void settingsFolderIsPrivate();
    void storedValuesLoad();
    void portThatIsNoNumber();
    void messageKeyRoundTrip_data();
    void messageKeyRoundTrip();
    void defaultMessageKeyStoredForm();
    void undecryptableMessageKey();
    void theme_data();
    void theme();
    void emptyThemeFollowsDesktop_data();
    void emptyThemeFollowsDesktop();
    void unknownThemeKeepsCurrent();
    void snapshotUnderWriter();
    void updateStoresWhatChanged_data();
    void updateStoresWhatChanged();
    void updateWithoutSettingsFile();

private:
    // Starts the program's settings anew on the current home folder.
    Config *load();
    QString home() const { return homeDir->path(); }
    QString storedKey(const QString &key) const;
    void store(const QString &key, const QVariant &value) const;

    FakeDesktop desktop;
    std::unique_ptr<QTemporaryDir> homeDir;
};

void TestConfigInit::init() {
    homeDir = std::make_unique<QTemporaryDir>();
    QVERIFY(homeDir->isValid());
    // Has to be set before load(), since the settings and receive folders are both derived from
    // it.
    qputenv("HOME", home().toLocal8Bit());
    desktop.setDark(false);
}

// Returns the same object each time, so a pointer from an earlier call sees the newly loaded
// values.
Config *TestConfigInit::load() {
    Config *config = Config::instance();
    config->init();
    return config;
}

// Reads the file through a QSettings of its own, not through Config. A key that is not there gives
// the empty text, the same as a key stored empty.
QString TestConfigInit::storedKey(const QString &key) const {
    QSettings ini(home() + QStringLiteral("/.Quillmar/config.ini"), QSettings::IniFormat);
    return ini.value(key).toString();
}

void TestConfigInit::store(const QString &key, const QVariant &value) const {
    // The folder does not exist yet when a test stores before its first load.
    QDir().mkpath(home() + QStringLiteral("/.Quillmar"));
    QSettings ini(home() + QStringLiteral("/.Quillmar/config.ini"), QSettings::IniFormat);
    // The value reaches the disk when ini is destroyed at the end of the function, so a load()
    // afterwards finds it.
    ini.setValue(key, value);
}

void TestConfigInit::unknownThemeRightAfterLoading() {
    // First in this program: no sheet has been loaded yet.
    QCoreApplication::instance()->setProperty("styleSheet", QStringLiteral("untouched"));
    store(QStringLiteral("theme"), QStringLiteral("blue"));
    Config *config = load();
    QCOMPARE(config->theme, QStringLiteral("blue"));
    QVERIFY(config->styleSheet.isEmpty());
    QCOMPARE(QCoreApplication::instance()->property("styleSheet").toString(), QStringLiteral("untouched"));
    QCOMPARE(config->leftBubbleBrush, QBrush(Qt::white));
    QCOMPARE(config->rightBubbleBrush, QBrush(Qt::white));
    QCOMPARE(config->selectionBackgroundColor, QColor("#cceaff"));
    QCOMPARE(config->selectionColor, QColor(Qt::white));
    QCOMPARE(config->buttonColor, QColor("#2F62C8"));
    QCOMPARE(config->textColor, QColor("#1A1C1E"));
    QCOMPARE(config->successColor, QColor("#2E7D32"));
    QCOMPARE(config->failureColor, QColor("#D32F2F"));
    // Both bubbles are white then: one's own size and status texts still read.
    for (const QColor &text :
         {config->rightSizeColor, config->rightSuccessColor, config->rightFailureColor}) {
        QVERIFY2(ColourContrast::ratio(text, config->rightBubbleBrush.color()) >= ColourContrast::bodyText,
                 qPrintable(text.name()));
    }
}

void TestConfigInit::firstStart() {
    Config *config = load();
    config->settingsFile->sync();

    QSettings ini(home() + QStringLiteral("/.Quillmar/config.ini"), QSettings::IniFormat);
    // The defaults checked below stay out of the file; the generated id is the one key written.
    QCOMPARE(ini.allKeys(), QStringList{QStringLiteral("uniqueUUid")});
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$"))
                .match(ini.value("uniqueUUid").toString())
                .hasMatch());
    QCOMPARE(config->uniqueUUid, ini.value("uniqueUUid").toString());

    const Config::Snapshot s = config->snapshot();
    QCOMPARE(s.configDir, home() + QStringLiteral("/.Quillmar"));
    // The default ends in a slash, unlike the folder set in storedValuesLoad. "/.cache" is
    // appended to either, and a doubled slash still names the same folder.
    QCOMPARE(s.filePath, home() + QStringLiteral("/Quillmar/"));
    QCOMPARE(s.userName, QDir(home()).dirName());
    // Other tests rely on this number: it marks a snapshot taken before the first write in
    // snapshotUnderWriter and an unchanged value in updateStoresWhatChanged.
    QCOMPARE(s.tcpPort, 5856);
    QCOMPARE(s.udpPort, 4573);
    QCOMPARE(s.receive_mute, false);
    QCOMPARE(s.enc_data, false);
    QCOMPARE(s.contextMenu, true);
    QCOMPARE(s.web_service, true);
    QCOMPARE(s.open_web_service, false);
    QCOMPARE(s.accept_recv_files, true);
    QCOMPARE(s.allow_background_running, false);
    QCOMPARE(s.auto_start, false);
    QCOMPARE(s.messageKey, QString::fromUtf8(BuildValues::defaultMessageKey));
    QCOMPARE(s.theme, QString());
    QCOMPARE(s.language, QStringLiteral("zh_CN"));

    QVERIFY(QFileInfo(home() + QStringLiteral("/.Quillmar")).isDir());
    QVERIFY(QFileInfo(home() + QStringLiteral("/Quillmar")).isDir());
    QVERIFY(QFileInfo(home() + QStringLiteral("/Quillmar/.cache")).isDir());
    // Not the Windows default, which would be a folder "C:" in the working folder.
    QVERIFY(!QFileInfo::exists(QDir::current().filePath(QStringLiteral("C:"))));
}

void TestConfigInit::secondStartKeepsId() {
    const QString first = load()->uniqueUUid;
    // Writes the id out, so that the second load finds it in the file instead of making a new one.
    Config::instance()->settingsFile->sync();
    QCOMPARE(load()->uniqueUUid, first);
    QCOMPARE(storedKey(QStringLiteral("uniqueUUid")), first);
}

// Nothing is stored before loading, because store() would create the folder itself, with default
// permissions.
void TestConfigInit::settingsFolderIsPrivate() {
    load();
    const QFileInfo dir(home() + QStringLiteral("/.Quillmar"));
    // Masks out the owner's bits; what is left for group and others must be empty. Together with
    // the next check this is mode 0700.
    QCOMPARE(dir.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                  QFile::WriteOther | QFile::ExeOther),
             QFile::Permissions());
    QVERIFY(dir.permission(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

void TestConfigInit::storedValuesLoad() {
    const QString receive = home() + QStringLiteral("/in/box");
    // Each value stored here differs from the default in firstStart, so a key that is ignored
    // shows up as a failure.
    store(QStringLiteral("filePath"), receive);
    store(QStringLiteral("userName"), QStringLiteral("书房"));
    store(QStringLiteral("tcpPort"), 6000);
    // An INI file keeps no types, so the texts "6001" here and "true" below have to convert like a
    // number and a flag.
    store(QStringLiteral("udpPort"), QStringLiteral("6001"));
    store(QStringLiteral("receive_mute"), true);
    store(QStringLiteral("web_service"), false);
    store(QStringLiteral("open_web_service"), QStringLiteral("true"));
    store(QStringLiteral("language"), QStringLiteral("en"));
    const Config::Snapshot s = load()->snapshot();
    QCOMPARE(s.filePath, receive);
    QCOMPARE(s.userName, QStringLiteral("书房"));
    QCOMPARE(s.tcpPort, 6000);
    QCOMPARE(s.udpPort, 6001);
    QCOMPARE(s.receive_mute, true);
    QCOMPARE(s.web_service, false);
    QCOMPARE(s.open_web_service, true);
    QCOMPARE(s.language, QStringLiteral("en"));
    // "/.cache" is a plain join: the folder and its subfolder both exist.
    QVERIFY(QFileInfo(receive + QStringLiteral("/.cache")).isDir());
}

void TestConfigInit::portThatIsNoNumber() {
    store(QStringLiteral("tcpPort"), QStringLiteral("abc"));
    // Text that does not convert gives 0. The default 5856 is for a missing key, not for a bad
    // one.
    QCOMPARE(load()->snapshot().tcpPort, 0);
}

// The rows cover UTF-8 text of 10, 15, 41 and 0 bytes, so keys shorter than one 16-byte block and
// a key spanning several are both stored.
void TestConfigInit::messageKeyRoundTrip_data() {
    QTest::addColumn<QString>("key");
    QTest::newRow("ascii") << "my own key";
    QTest::newRow("chinese") << "我们的密钥";
    QTest::newRow("longer than 32 bytes") << "0123456789abcdef0123456789abcdef-and-more";
    QTest::newRow("empty") << "";
}

void TestConfigInit::messageKeyRoundTrip() {
    QFETCH(QString, key);
    // Written as the settings dialog writes it.
    const QString stored = Config::storeMessageKey(key);
    // Each group of 32 digits is one 16-byte block. At least one group is required, so even the
    // empty key has a stored form that is not empty.
    QVERIFY(QRegularExpression(QStringLiteral("^([0-9a-f]{32})+$")).match(stored).hasMatch());
    // Every text contains the empty text, so the check cannot apply to the empty key.
    QVERIFY(!stored.contains(key) || key.isEmpty());
    store(QStringLiteral("messageKey"), stored);
    QCOMPARE(load()->snapshot().messageKey, key);
}

void TestConfigInit::defaultMessageKeyStoredForm() {
    const QString stored = Config::storeMessageKey(QString::fromUtf8(BuildValues::defaultMessageKey));
    QCOMPARE(stored.size(), 96);
    QCOMPARE(Config::loadMessageKey(stored), QString::fromUtf8(BuildValues::defaultMessageKey));
}

void TestConfigInit::undecryptableMessageKey() {
    // 20 bytes is no whole number of blocks: the key becomes the empty text, and
    // loading goes on.
    store(QStringLiteral("messageKey"), QString(QStringLiteral("ab")).repeated(20));
    Config *config = load();
    QCOMPARE(config->snapshot().messageKey, QString());
    QVERIFY(!config->uniqueUUid.isEmpty());
}

void TestConfigInit::theme_data() {
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QColor>("left");
    QTest::addColumn<QColor>("right");
    QTest::addColumn<QColor>("button");
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QColor>("success");
    QTest::addColumn<QColor>("failure");
    QTest::newRow("light") << "light" << QColor("#FFFFFF") << QColor("#2F62C8") << QColor("#2F62C8")
                           << QColor("#1A1C1E") << QColor("#2E7D32") << QColor("#D32F2F");
    QTest::newRow("dark") << "dark" << QColor("#3A3D42") << QColor("#2F62C8") << QColor("#8AB4F8")
                          << QColor("#E3E3E3") << QColor("#81C784") << QColor("#FF8A80");
    // The sheet's bubbles say #EDF7ED and #2E7D32; the theme paints them white
    // and in the darker green that its own texts read on.
    QTest::newRow("emerald") << "emerald" << QColor("#FFFFFF") << QColor("#256B29") << QColor("#2E7D32")
                             << QColor("#1A1C1E") << QColor("#B45309") << QColor("#C62828");
}

void TestConfigInit::theme() {
    QFETCH(QString, theme);
    QFETCH(QColor, left);
    QFETCH(QColor, right);
    QFETCH(QColor, button);
    QFETCH(QColor, text);
    QFETCH(QColor, success);
    QFETCH(QColor, failure);
    store(QStringLiteral("theme"), theme);
    Config *config = load();
    QCOMPARE(config->theme, theme);
    QVERIFY(config->styleSheet.contains(QStringLiteral("ChatBubbleLeft")));
    QCOMPARE(QCoreApplication::instance()->property("styleSheet").toString(), config->styleSheet);
    QCOMPARE(config->leftBubbleBrush, QBrush(left));
    QCOMPARE(config->rightBubbleBrush, QBrush(right));
    QCOMPARE(config->buttonColor, button);
    QCOMPARE(config->textColor, text);
    QCOMPARE(config->successColor, success);
    QCOMPARE(config->failureColor, failure);
    // The sheets group the line-edit selectors, which the rule pattern never matches.
    QCOMPARE(config->selectionBackgroundColor, QColor(Qt::white));
    QCOMPARE(config->selectionColor, QColor(Qt::white));
}

void TestConfigInit::emptyThemeFollowsDesktop_data() {
    QTest::addColumn<QString>("gsettings");
    QTest::addColumn<QString>("sheetBackground");
    QTest::addColumn<QColor>("text");
    QTest::newRow("dark desktop") << "'prefer-dark'"
                                  << "#1A1C1E" << QColor("#E3E3E3");
    QTest::newRow("light desktop") << "'default'"
                                   << "#F8F9FE" << QColor("#1A1C1E");
    QTest::newRow("no desktop answer is light") << ""
                                                << "#F8F9FE" << QColor("#1A1C1E");
}

void TestConfigInit::emptyThemeFollowsDesktop() {
    QFETCH(QString, gsettings);
    QFETCH(QString, sheetBackground);
    QFETCH(QColor, text);
    desktop.setGnomeScheme(gsettings);
    Config *config = load();
    // The choice is not written back into theme, so the setting goes on following the desktop at
    // the next load.
    QCOMPARE(config->theme, QString());
    QVERIFY(config->styleSheet.contains(sheetBackground));
    QCOMPARE(config->textColor, text);
}

void TestConfigInit::unknownThemeKeepsCurrent() {
    store(QStringLiteral("theme"), QStringLiteral("emerald"));
    Config *config = load();
    const QString sheet = config->styleSheet;
    config->setTheme(QStringLiteral("blue"));
    QCOMPARE(config->styleSheet, sheet);
    QCOMPARE(QCoreApplication::instance()->property("styleSheet").toString(), sheet);
    QCOMPARE(config->leftBubbleBrush, QBrush(QColor("#FFFFFF")));
    QCOMPARE(config->successColor, QColor("#B45309"));
    // Case matters: "Dark" is no theme either.
    config->setTheme(QStringLiteral("Dark"));
    QCOMPARE(config->styleSheet, sheet);
}

void TestConfigInit::snapshotUnderWriter() {
    // A writer on one thread, a reader on another: every snapshot sees a pair
    // of values that were written together.
    Config *config = load();
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            // One lock covers both assignments. If it were released between them, a snapshot could
            // pair the name of one turn with the port of another.
            QMutexLocker lock(&config->mutex);
            config->userName = QString::number(i);
            config->tcpPort = i;
        }
        stop = true;
    });
    int mismatches = 0;
    while (!stop) {
        const Config::Snapshot s = config->snapshot();
        // Before the first write the name is the home folder's and the port is the default 5856,
        // which is no mismatch. The writer stops at 1999, so it never produces 5856 itself.
        if (s.userName != QString::number(s.tcpPort) && s.tcpPort != 5856)
            ++mismatches;
    }
    // Joined before anything is compared, since a failed comparison returns early and destroying a
    // thread that was not joined ends the program.
    writer.join();
    QCOMPARE(mismatches, 0);
    QCOMPARE(config->snapshot().userName, QStringLiteral("1999"));
}

void TestConfigInit::updateStoresWhatChanged_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("value");
    // Keys the file holds afterwards besides "uniqueUUid", with their text.
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("stored");
    QTest::newRow("port") << "tcpPort" << QVariant(6123) << QStringList{"tcpPort"} << "6123";
    QTest::newRow("flag") << "web_service" << QVariant(false) << QStringList{"web_service"} << "false";
    QTest::newRow("text") << "userName" << QVariant("书房") << QStringList{"userName"} << "书房";
    // The expected text is computed apart from the one update() writes, so this row needs
    // storeMessageKey to give the same result for the same key each time.
    QTest::newRow("message key in its stored form")
        << "messageKey" << QVariant("new-key") << QStringList{"messageKey"}
        << Config::storeMessageKey(QStringLiteral("new-key"));
    QTest::newRow("settings folder is no key")
        << "configDir" << QVariant("/elsewhere") << QStringList{} << QString();
    QTest::newRow("same value stores nothing") << "tcpPort" << QVariant(5856) << QStringList{} << QString();
}

void TestConfigInit::updateStoresWhatChanged() {
    QFETCH(QString, field);
    QFETCH(QVariant, value);
    QFETCH(QStringList, keys);
    QFETCH(QString, stored);
    Config *config = load();
    // Edits one field of a snapshot; update() has to find out for itself which field changed,
    // store that key and leave the rest alone.
    config->update([&](Config::Snapshot &s) {
        if (field == "tcpPort")
            s.tcpPort = value.toInt();
        else if (field == "web_service")
            s.web_service = value.toBool();
        else if (field == "userName")
            s.userName = value.toString();
        else if (field == "messageKey")
            s.messageKey = value.toString();
        else if (field == "configDir")
            s.configDir = value.toString();
    });
    const Config::Snapshot s = config->snapshot();
    const QVariant now = field == "tcpPort"       ? QVariant(s.tcpPort)
                         : field == "web_service" ? QVariant(s.web_service)
                         : field == "userName"    ? QVariant(s.userName)
                         : field == "messageKey"  ? QVariant(s.messageKey)
                                                  : QVariant(s.configDir);
    QCOMPARE(now.toString(), value.toString());

    QSettings ini(home() + QStringLiteral("/.Quillmar/config.ini"), QSettings::IniFormat);
    QStringList expected = keys;
    expected << QStringLiteral("uniqueUUid");
    expected.sort();
    QStringList found = ini.allKeys();
    found.sort();
    QCOMPARE(found, expected);
    if (!keys.isEmpty())
        QCOMPARE(ini.value(keys.first()).toString(), stored);
    // What was stored loads back as the value set.
    if (field != "configDir") {
        // Fills the same object again from the file, while s still holds the values from before.
        load();
        QCOMPARE(config->snapshot().messageKey, s.messageKey);
        QCOMPARE(config->snapshot().userName, s.userName);
        QCOMPARE(config->snapshot().tcpPort, s.tcpPort);
    }
}

void TestConfigInit::updateWithoutSettingsFile() {
    Config *config = load();
    // Takes the file away, which leaves settingsFile null while update() runs.
    std::unique_ptr<QSettings> file = std::move(config->settingsFile);
    config->update([](Config::Snapshot &s) { s.udpPort = 7001; });
    QCOMPARE(config->snapshot().udpPort, 7001);
    config->settingsFile = std::move(file);
    // The new port stayed in memory: an absent key reads as the empty text.
    QCOMPARE(storedKey(QStringLiteral("udpPort")), QString());
}

QTEST_GUILESS_MAIN(TestConfigInit)
#include "config_init.moc"
