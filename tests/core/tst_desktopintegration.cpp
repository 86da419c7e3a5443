/*
 * Tests the Linux desktop hooks: dark mode, file manager entries, autostart and showing a file in
 * its folder. The tests read the files that Platform and mUtils write, or play the service being
 * asked, with fake D-Bus objects exported from this process. The bus and the fake desktop are set
 * up once, while init() points the XDG variables to new empty directories. Where a test registers
 * a service or a URL handler, it stores the result, undoes the registration and checks afterwards,
 * because a failed check returns at once and would leave the fake in place for what runs next.
 */
#include "core/mutils.h"
#include "core/platform/platform.h"

#include "support/fakedesktop.h"
#include "support/privatesessionbus.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusVariant>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

// Stand-in for the desktop portal's settings interface.
class FakePortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Scheme puts the number into one variant and DoubleWrapped into a variant inside a variant,
    // so the caller has to unwrap until it reaches the number. NotFound gives a D-Bus error
    // instead of a value.
    enum class Answer { Scheme, DoubleWrapped, NotFound };
    Answer answer = Answer::Scheme;
    uint scheme = 0;

public slots:
    // The method name and parameter types form the D-Bus signature, so renaming the slot or
    // changing its types would cut off callers.
    QDBusVariant Read(const QString &nameSpace, const QString &key) {
        if (answer == Answer::NotFound || nameSpace != QLatin1String("org.freedesktop.appearance") ||
            key != QLatin1String("color-scheme")) {
            // Once an error reply is sent, Qt ignores the slot's return value; the empty variant
            // below merely satisfies the signature.
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                           QStringLiteral("no such key"));
            return QDBusVariant();
        }
        if (answer == Answer::DoubleWrapped)
            return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
        return QDBusVariant(scheme);
    }
};

// Stand-in for the file manager's ShowItems.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // Calls add to this list and nothing clears it, so a second test using the same object would
    // also see the earlier entries.
    QStringList shown;

public slots:
    // The second argument is not needed here, but without it the slot would not match a call that
    // passes a list and a string.
    void ShowItems(const QStringList &uris, const QString &) { shown += uris; }
};

// Stands in for QDesktopServices' "file" handler.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls += url; }
};

class TestDesktopIntegration : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void darkMode_data();
    void darkMode();
    void execQuote_data();
    void execQuote();
    void fileManagerEntries();
    void nautilusScriptPassesNamesAsArguments();
    void nemoSkippedForPercentInProgramPath();
    void setFileAssociationUsesTheProgram();
    void autostart();
    void showInFolderAsksFileManager();
    void showInFolderFallsBackToFolder();
    void showInFolderOfMissingFile();

private:
    // The program path with what a shell or a desktop-entry parser could trip on.
    QString awkwardProgram() const {
        return dataHome->path() + QStringLiteral("/it's a \"bin\" $HOME/fake prog");
    }
    // A stand-in program that writes each argument it gets on a line of its own.
    QString writeRecordingProgram(const QString &path, const QString &record) const;

    std::unique_ptr<PrivateSessionBus> bus;
    std::unique_ptr<FakeDesktop> desktop;
    // Replaced before each test function and each data row, so paths taken from it are valid for
    // the current one only.
    std::unique_ptr<QTemporaryDir> dataHome;
    std::unique_ptr<QTemporaryDir> configHome;
    FakePortal portal;
    FakeFileManager fileManager;
};

void TestDesktopIntegration::initTestCase() {
    desktop = std::make_unique<FakeDesktop>();   // no bus, fake gsettings
    // Qt connects to the session bus on first use and keeps that connection, so the private bus
    // has to exist before a test calls sessionBus().
    bus = std::make_unique<PrivateSessionBus>(); // then our own bus, if dbus-daemon is there
}

void TestDesktopIntegration::init() {
    dataHome = std::make_unique<QTemporaryDir>();
    configHome = std::make_unique<QTemporaryDir>();
    // Set anew each time, because the previous directory is deleted when its QTemporaryDir is
    // replaced.
    qputenv("XDG_DATA_HOME", dataHome->path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", configHome->path().toLocal8Bit());
}

void TestDesktopIntegration::darkMode_data() {
    QTest::addColumn<bool>("portalThere");
    QTest::addColumn<int>("answer");
    QTest::addColumn<uint>("scheme");
    QTest::addColumn<QString>("gnome");
    QTest::addColumn<bool>("dark");
    const int plain = int(FakePortal::Answer::Scheme);
    // The portal's 1 means dark, 2 light and 0 no preference. In these rows the GNOME setting
    // points the other way or is neutral, so the result shows which source was used.
    QTest::newRow("portal dark") << true << plain << 1u << "'default'" << true;
    QTest::newRow("portal light") << true << plain << 2u << "'prefer-dark'" << false;
    // A 0 from the portal is still an answer: GNOME's dark setting must not be consulted after it.
    QTest::newRow("portal no preference decides") << true << plain << 0u << "'prefer-dark'" << false;
    QTest::newRow("portal, answer in two variants")
        << true << int(FakePortal::Answer::DoubleWrapped) << 1u << "'default'" << true;
    // An error reply counts as no answer, so here the GNOME setting decides.
    QTest::newRow("portal without the key, GNOME dark")
        << true << int(FakePortal::Answer::NotFound) << 0u << "'prefer-dark'" << true;
    QTest::newRow("no portal, GNOME dark") << false << plain << 0u << "'prefer-dark'" << true;
    QTest::newRow("no portal, GNOME light") << false << plain << 0u << "'prefer-light'" << false;
    QTest::newRow("no portal, no GNOME") << false << plain << 0u << "" << false;
}

void TestDesktopIntegration::darkMode() {
    QFETCH(bool, portalThere);
    QFETCH(int, answer);
    QFETCH(uint, scheme);
    QFETCH(QString, gnome);
    QFETCH(bool, dark);
    // Rows without a portal need no bus and still run where dbus-daemon is missing.
    if (portalThere && !bus->isRunning())
        QSKIP("dbus-daemon is not installed");
    QDBusConnection session = QDBusConnection::sessionBus();
    const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
    if (portalThere) {
        QVERIFY(session.registerService(service));
        QVERIFY(session.registerObject(path, &portal, QDBusConnection::ExportAllSlots));
    }
    portal.answer = FakePortal::Answer(answer);
    portal.scheme = scheme;
    desktop->setGnomeScheme(gnome);
    // Kept in a variable so that the portal is unregistered before the comparison can end the
    // function; otherwise the rows without a portal would still find one.
    const bool result = mUtils::isDarkMode();
    if (portalThere) {
        session.unregisterObject(path);
        session.unregisterService(service);
    }
    QCOMPARE(result, dark);
}

// Two escapes lie on top of each other: first that of the quoted Exec argument, then that of
// strings in desktop files. The C++ literals add a third, so the values in the file have half the
// backslashes seen here.
void TestDesktopIntegration::execQuote_data() {
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("value");
    QTest::newRow("plain") << "/usr/bin/quillmar"
                           << "\"/usr/bin/quillmar\"";
    QTest::newRow("blank") << "/opt/my app/q"
                           << "\"/opt/my app/q\"";
    // '"' takes a backslash inside the quotes, and the string escape doubles it.
    QTest::newRow("double quote") << "/a\"b"
                                  << "\"/a\\\\\"b\"";
    // $ and ` are special inside the quotes and get a backslash, which the string escape doubles,
    // so two stand before each of them in the file.
    QTest::newRow("dollar and backtick") << "/$x/`y`"
                                         << "\"/\\\\$x/\\\\`y\\\\`\"";
    // One backslash becomes two inside the quotes and four after the string escape.
    QTest::newRow("backslash") << "/a\\b"
                               << "\"/a\\\\\\\\b\"";
    // An Exec line uses % for field codes such as %F; doubled, it stands for itself.
    QTest::newRow("percent is no field code") << "/100%/q"
                                              << "\"/100%%/q\"";
    QTest::newRow("single quote needs nothing") << "/it's"
                                                << "\"/it's\"";
    // Only the string escape applies here: the line break becomes a backslash and an n, since a
    // real one would end the Exec entry.
    QTest::newRow("newline stays on the line") << "/a\nb"
                                               << "\"/a\\nb\"";
}

void TestDesktopIntegration::execQuote() {
    QFETCH(QString, argument);
    QFETCH(QString, value);
    QCOMPARE(Platform::desktopExecQuote(argument), value);
}

void TestDesktopIntegration::fileManagerEntries() {
    // The blank in the path makes an unquoted program name fall apart into two words.
    const QString program = QStringLiteral("/opt/quill mar/quillmar");
    const QString menu = QStringLiteral("通过Quillmar发送");
    QVERIFY(Platform::setFileManagerEntries(true, program, menu));
    const QStringList files = Platform::fileManagerEntryFiles();
    QCOMPARE(files.size(), 3);
    for (const QString &file : files) {
        QVERIFY2(file.startsWith(dataHome->path() + QLatin1Char('/')), qPrintable(file));
        QVERIFY2(QFileInfo::exists(file), qPrintable(file));
    }

    // QSettings is enough for the plain keys, but it interprets quotes and backslashes. The Exec
    // lines are therefore checked in the raw text of the file.
    QSettings dolphin(dataHome->path() + QStringLiteral("/kio/servicemenus/quillmar-send.desktop"),
                      QSettings::IniFormat);
    QCOMPARE(dolphin.value(QStringLiteral("Desktop Entry/Type")).toString(), QStringLiteral("Service"));
    QCOMPARE(dolphin.value(QStringLiteral("Desktop Action sendWithQuillmar/Name")).toString(), menu);
    // Relies on the order of fileManagerEntryFiles(): the first file is the service menu for
    // Dolphin.
    QVERIFY(QFileInfo(files[0]).isExecutable()); // KIO runs only executable service menus from home
    QFile dolphinFile(files[0]);
    QVERIFY(dolphinFile.open(QIODevice::ReadOnly));
    // The line breaks on both sides tie the match to a whole line, so nothing may stand before or
    // after it.
    QVERIFY(dolphinFile.readAll().contains("\nExec=\"/opt/quill mar/quillmar\" %F\n"));

    QFile nemo(dataHome->path() + QStringLiteral("/nemo/actions/quillmar-send.nemo_action"));
    QVERIFY(nemo.open(QIODevice::ReadOnly));
    const QByteArray nemoText = nemo.readAll();
    // Nemo's entry has the program in single quotes, unlike the double quotes of the desktop file.
    QVERIFY(nemoText.contains("\nExec='/opt/quill mar/quillmar' %F\n"));
    QVERIFY(nemoText.contains(("\nName=" + menu + "\n").toUtf8()));

    // Nautilus shows a script under its file name, so the menu text is the file name. Removal has
    // to be given the same text to find the script again.
    const QString nautilus = dataHome->path() + QStringLiteral("/nautilus/scripts/") + menu;
    QVERIFY(QFileInfo(nautilus).isExecutable());

    QVERIFY(Platform::setFileManagerEntries(false, program, menu));
    for (const QString &file : files)
        QVERIFY2(!QFileInfo::exists(file), qPrintable(file));
    // Removing what is not there is no failure.
    QVERIFY(Platform::setFileManagerEntries(false, program, menu));
}

// Returns an empty path on failure. QVERIFY cannot be used here, since its plain return does not
// compile in a function with a result, so the caller checks instead.
QString TestDesktopIntegration::writeRecordingProgram(const QString &path, const QString &record) const {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    // The record path stands in single quotes inside the script and must not contain one itself.
    // One line per argument also means that an argument with a line break would be counted as two.
    file.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.toUtf8() + "'\n");
    // Closing flushes the script to disk before anything tries to run it.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

void TestDesktopIntegration::nautilusScriptPassesNamesAsArguments() {
    const QString record = dataHome->filePath(QStringLiteral("record"));
    const QString program = writeRecordingProgram(awkwardProgram(), record);
    QVERIFY(!program.isEmpty());
    QVERIFY(Platform::setFileManagerEntries(true, program, QStringLiteral("通过Quillmar发送")));

    // Names a shell would act on if they ever reached it as text.
    QTemporaryDir shown;
    const QString pwned = shown.filePath(QStringLiteral("pwned"));
    // Each name that contains a touch command would create the file pwned if a shell evaluated it.
    // -rf could be taken for an option, and the last name is already absolute.
    const QStringList names{QStringLiteral("a b.txt"),
                            QStringLiteral("$(touch pwned)"),
                            QStringLiteral("-rf"),
                            QStringLiteral("x;touch pwned"),
                            QStringLiteral("it's"),
                            QStringLiteral("`touch pwned`"),
                            shown.filePath(QStringLiteral("abs path"))};
    QProcess script;
    // The names are relative to the folder on display, so the script must run there. That is also
    // where a stray touch would leave its file.
    script.setWorkingDirectory(shown.path());
    script.start(dataHome->path() + QStringLiteral("/nautilus/scripts/通过Quillmar发送"), names);
    // The record is complete only after the script has ended.
    QVERIFY(script.waitForFinished(10000));
    QCOMPARE(script.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(pwned));

    QFile recorded(record);
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    const QStringList got =
        QString::fromUtf8(recorded.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList expected;
    // The program is expected to get full paths: a relative name has the folder put in front,
    // which also turns -rf into a plain path, and an absolute one stays as it is. Lists are
    // compared in order, so the sequence must be kept too.
    for (const QString &name : names)
        expected += name.startsWith(QLatin1Char('/')) ? name : shown.path() + QLatin1Char('/') + name;
    QCOMPARE(got, expected);
}

void TestDesktopIntegration::nemoSkippedForPercentInProgramPath() {
    const QString program = QStringLiteral("/opt/100%F/quillmar");
    // False reports that one entry could not be written, but the others are not given up: the
    // Dolphin file exists, with the percent sign doubled.
    QVERIFY(!Platform::setFileManagerEntries(true, program, QStringLiteral("x")));
    QVERIFY(!QFileInfo::exists(dataHome->path() + QStringLiteral("/nemo/actions/quillmar-send.nemo_action")));
    QFile dolphin(dataHome->path() + QStringLiteral("/kio/servicemenus/quillmar-send.desktop"));
    QVERIFY(dolphin.open(QIODevice::ReadOnly));
    QVERIFY(dolphin.readAll().contains("Exec=\"/opt/100%%F/quillmar\" %F"));
}

void TestDesktopIntegration::setFileAssociationUsesTheProgram() {
    mUtils::setFileAssociation(true);
    QFile dolphin(dataHome->path() + QStringLiteral("/kio/servicemenus/quillmar-send.desktop"));
    QVERIFY(dolphin.open(QIODevice::ReadOnly));
    const QByteArray text = dolphin.readAll();
    // setFileAssociation() takes no path, so the entry must name the running program, which is
    // this test.
    QVERIFY(text.contains(Platform::desktopExecQuote(QCoreApplication::applicationFilePath()).toUtf8()));
    QVERIFY(text.contains(QStringLiteral("Name=通过Quillmar发送").toUtf8()));
    mUtils::setFileAssociation(false);
    // The file is still open here, but exists() looks up the name again and so notices the
    // removal.
    QVERIFY(!dolphin.exists());
}

void TestDesktopIntegration::autostart() {
    // Holds because init() has just pointed the configuration directory to an empty one.
    QVERIFY(!Platform::isAutostartEnabled());
    const QString program = QStringLiteral("/opt/my apps/quillmar");
    QVERIFY(Platform::setAutostart(true, program));
    QCOMPARE(Platform::autostartFile(), configHome->path() + QStringLiteral("/autostart/quillmar.desktop"));
    QVERIFY(Platform::isAutostartEnabled());
    QSettings entry(Platform::autostartFile(), QSettings::IniFormat);
    QCOMPARE(entry.value(QStringLiteral("Desktop Entry/Type")).toString(), QStringLiteral("Application"));
    QFile file(Platform::autostartFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("\nExec=\"/opt/my apps/quillmar\"\n"));
    QVERIFY(Platform::setAutostart(false, program));
    QVERIFY(!Platform::isAutostartEnabled());
    // Switching off twice succeeds, as the wanted state is already there. Switching on without a
    // program path is refused.
    QVERIFY(Platform::setAutostart(false, program));
    QVERIFY(!Platform::setAutostart(true, QString()));
}

void TestDesktopIntegration::showInFolderAsksFileManager() {
    if (!bus->isRunning())
        QSKIP("dbus-daemon is not installed");
    QDBusConnection session = QDBusConnection::sessionBus();
    QVERIFY(session.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    QVERIFY(session.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager,
                                   QDBusConnection::ExportAllSlots));
    const QString file = dataHome->filePath(QStringLiteral("a b.txt"));
    // The temporary QFile creates an empty file and closes it at the end of the statement. The
    // file has to exist, since showInFolder() returns false for a missing one.
    QFile(file).open(QIODevice::WriteOnly);
    const bool shown = Platform::showInFolder(file);
    session.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    session.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    QVERIFY(shown);
    QCOMPARE(fileManager.shown, QStringList{QUrl::fromLocalFile(file).toString()});
}

void TestDesktopIntegration::showInFolderFallsBackToFolder() {
    OpenedUrls opened;
    // Catches the request for a file URL before it can start a real program. The handler is a
    // local object, so it has to be unset before this function returns.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    const QString file = dataHome->filePath(QStringLiteral("x.txt"));
    QFile(file).open(QIODevice::WriteOnly);
    const bool shown = Platform::showInFolder(file);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QVERIFY(shown);
    // The fallback opens the folder that contains the file, not the file itself. It is reached
    // because no file manager service is registered at this point.
    QCOMPARE(opened.urls, QList<QUrl>{QUrl::fromLocalFile(dataHome->path())});
}

void TestDesktopIntegration::showInFolderOfMissingFile() {
    QVERIFY(!Platform::showInFolder(dataHome->filePath(QStringLiteral("absent"))));
}

// D-Bus and applicationFilePath() need a QCoreApplication, which this macro creates without
// requiring a display.
QTEST_GUILESS_MAIN(TestDesktopIntegration)
#include "tst_desktopintegration.moc"
