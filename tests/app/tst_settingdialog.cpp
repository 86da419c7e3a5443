// The settings window: what closing stores (and what it refuses), the theme
// applied, stored and pushed to the browsers at once, the language switch, and
// the start and file-manager entries that follow the boxes.
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QWebSocket>

#include <memory>

#include "app/about.h"
#include "app/quillmarwindow.h"
#include "app/setting.h"
#include "app/translationmanager.h"
#include "app/web/lhttpserver.h"
#include "core/config.h"
#include "core/platform/platform.h"
#include "dialogwatcher.h"
#include "http/httpserver.h"
#include "http/lwebsocketserver.h"
#include "support/fakedesktop.h"
#include "support/loopbackhttp.h"

namespace {

// Keeps the socket counted as open for as long as the handler runs. The registration is built
// after the conversation and so destroyed before it, which means it never refers to a conversation
// that is gone. An empty frame ends the loop and with it both objects.
void browserPage(Request *request, Response *response) {
    LWebSocketServer conversation(request, response);
    LHttpServer::Registration registration(&conversation);
    while (!conversation.readFrame().isEmpty()) {
    }
}

// Looks a child up by object name at any depth, so fields inside tab pages are found from the
// dialog itself. A wrong name or type ends the whole program through qFatal, which is why callers
// use the result without a null check.
template <typename T> T *child(QWidget &widget, const char *name) {
    T *found = widget.findChild<T *>(QString::fromLatin1(name));
    if (found == nullptr)
        qFatal("no child %s", name);
    return found;
}

// Replaces the whole content of the field instead of sending key events, so line breaks and
// letters arrive in it exactly as a test row spells them.
void type(QWidget &dialog, const char *field, const QString &text) {
    child<QTextEdit>(dialog, field)->setPlainText(text);
}

} // namespace

// Each test follows the same path: start() writes config.ini and reloads the shared Config, a
// window is built from it, widgets are changed, and closing stores the result. The checks then
// compare Config in memory with the file on disk. A dialog must be built after start(), or it
// would show the values of the test before.
class TestSettingDialog : public QObject {
    Q_OBJECT

private:
    // Stands in for the user's home. It is declared before desktop, so it is still there when
    // desktop is destroyed.
    QTemporaryDir home;
    // A pointer, because it is created in initTestCase() only after the environment variables
    // point into home.
    std::unique_ptr<FakeDesktop> desktop;

    QString iniPath() const { return home.filePath(QStringLiteral(".Quillmar/config.ini")); }

    // A fresh start with these keys in config.ini.
    void start(const QByteArray &ini) {
        QFile::remove(iniPath());
        QFile file(iniPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // QSettings reads the keys of the [General] section without a group prefix, so tcpPort
        // written here is found later as plain "tcpPort".
        file.write("[General]\n" + ini);
        // Closing flushes the text to disk; init() after it would otherwise risk reading an
        // incomplete file.
        file.close();
        Config::instance()->init();
    }

    // sync() first writes out what Config still holds in memory. The result is a separate map, so
    // one taken before a dialog is closed stays as it was and can be compared with a later one.
    QVariantMap storedKeys() {
        Config::instance()->settingsFile->sync();
        QSettings file(iniPath(), QSettings::IniFormat);
        QVariantMap keys;
        for (const QString &key : file.allKeys())
            keys.insert(key, file.value(key));
        return keys;
    }
    // A missing key gives an invalid QVariant, which converts to 0, false or an empty string. A
    // comparison with 5900 therefore proves that the key is there, while one with false or an
    // empty text does not.
    QVariant stored(const QString &key) { return storedKeys().value(key); }

    // Closes a dialog as its title bar does, answering any box it shows.
    std::vector<SeenBox> closeAnswering(QWidget &dialog) {
        // The watcher has to exist before close() is called: a modal box opened while closing
        // would hold up that call until something answers it.
        DialogWatcher watcher;
        watcher.boxAnswer = QStringLiteral("OK");
        dialog.close();
        return watcher.boxes;
    }

private slots:
    void initTestCase() {
        QVERIFY(home.isValid());
        // The variables are set before the first use of Config and before FakeDesktop is made, so
        // paths taken from them lead into the temporary folder and not into the real home.
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        desktop = std::make_unique<FakeDesktop>();
        // QFile creates a missing file but not a missing folder, so without this the first start()
        // could not open config.ini.
        QVERIFY(QDir().mkpath(home.filePath(QStringLiteral(".Quillmar"))));
    }

    // Compares the complete key maps, so a key that closing adds or drops fails the test just like
    // a changed value. The message key is written in its stored form and must appear in the field
    // as plain text.
    void closeWithoutEditsKeepsEveryKey() {
        const QString folder = home.filePath(QStringLiteral("received"));
        start("filePath=" + folder.toUtf8() +
              "/\nuserName=me\ntcpPort=5900\nudpPort=4600\n"
              "receive_mute=true\nenc_data=true\ncontextMenu=false\nweb_service=false\n"
              "open_web_service=true\naccept_recv_files=false\nallow_background_running=true\n"
              "auto_start=false\nmessageKey=" +
              Config::storeMessageKey(QStringLiteral("a key of our own")).toUtf8() +
              "\ntheme=emerald\nlanguage=zh_CN\n");
        // Taken before the dialog exists, so that a key changed by merely building the window
        // shows up too.
        QVariantMap before = storedKeys();
        Setting dialog(nullptr);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("设置"));
        QCOMPARE(dialog.size(), QSize(500, 380));
        QCOMPARE(child<QTextEdit>(dialog, "messageKey")->toPlainText(), QStringLiteral("a key of our own"));
        QVERIFY(child<QRadioButton>(dialog, "radioButton_emerald")->isChecked());
        // The two web boxes are stored with opposite values here, which shows that neither is
        // derived from the other.
        QVERIFY(child<QCheckBox>(dialog, "openWebService")->isChecked());
        QVERIFY(!child<QCheckBox>(dialog, "webService")->isChecked());

        // The spy records only what is emitted after it is created, so it must come before
        // closing. The signal is expected once even though nothing was edited.
        QSignalSpy updated(&dialog, &Setting::sigUpdateSetting);
        QCOMPARE(closeAnswering(dialog).size(), size_t(0));
        QCOMPARE(updated.count(), 1);
        // The only change: the folder in its cleaned form.
        before.insert(QStringLiteral("filePath"), folder);
        QCOMPARE(storedKeys(), before);
        QCOMPARE(Config::instance()->snapshot().filePath, folder);
        QVERIFY(!QFile::exists(Platform::autostartFile()));
    }

    // Each text is typed into both port fields. 5900 is the value stored beforehand, so expecting
    // it means that the text is refused and the old port stays.
    void ports_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("expected");
        QTest::newRow("letters") << "abc" << 5900;
        QTest::newRow("nothing") << "" << 5900;
        QTest::newRow("above the largest port") << "70000" << 5900;
        QTest::newRow("beyond 32 bits") << "99999999999" << 5900;
        QTest::newRow("zero") << "0" << 5900;
        QTest::newRow("negative") << "-1" << 5900;
        // QString::toInt() would accept this as 80, so number conversion alone is not enough to
        // refuse it.
        QTest::newRow("sign") << "+80" << 5900;
        // Refused as a whole; the leading 12 is not taken as the port.
        QTest::newRow("number and letters") << "12a" << 5900;
        // Blanks at the ends are no reason to refuse: " 6000 " is stored as 6000.
        QTest::newRow("blanks around") << " 6000 " << 6000;
        // 65535 is the largest value a 16-bit port number can hold, and 1 in the next row the
        // smallest that is accepted.
        QTest::newRow("largest") << "65535" << 65535;
        QTest::newRow("smallest") << "1" << 1;
    }

    void ports() {
        QFETCH(QString, typed);
        QFETCH(int, expected);
        // Both ports start out equal, so one expected value serves both. The accepted rows also
        // show that TCP and UDP may share a number.
        start("tcpPort=5900\nudpPort=5900\n");
        Setting dialog(nullptr);
        type(dialog, "tcpPort", typed);
        type(dialog, "udpPort", typed);
        QSignalSpy updated(&dialog, &Setting::sigUpdateSetting);
        const std::vector<SeenBox> boxes = closeAnswering(dialog);
        QCOMPARE(updated.count(), 1);
        QCOMPARE(Config::instance()->snapshot().tcpPort, expected);
        QCOMPARE(Config::instance()->snapshot().udpPort, expected);
        QCOMPARE(stored(QStringLiteral("tcpPort")).toInt(), expected);
        QCOMPARE(stored(QStringLiteral("udpPort")).toInt(), expected);
        // A refused port is said, once, naming both fields.
        const bool refused = expected == 5900;
        QCOMPARE(boxes.size(), size_t(refused ? 1 : 0));
        if (refused) {
            QVERIFY(boxes.front().text.contains(QStringLiteral("TCP端口")));
            QVERIFY(boxes.front().text.contains(QStringLiteral("UDP端口")));
        }
    }

    // The first three columns are typed, the next three are what must be stored, and refused tells
    // whether a box about the folder is due. A refused folder does not stop the name and the key
    // from being stored.
    void oneLineFields_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("storedName");
        QTest::addColumn<QString>("storedFolder");
        QTest::addColumn<QString>("storedKey");
        QTest::addColumn<bool>("refused");
        const QString old = QStringLiteral("/srv/old");
        QTest::newRow("empty folder kept") << "me"
                                           << ""
                                           << "k"
                                           << "me" << old << "k" << true;
        // Only white space is left in this text, so it counts as empty and the old folder stays.
        QTest::newRow("blank folder kept") << "me"
                                           << "  \n"
                                           << "k"
                                           << "me" << old << "k" << true;
        // Without a leading slash this is a relative path here, drive letter or not, and is
        // refused.
        QTest::newRow("relative folder kept") << "me"
                                              << "C:/Quillmar/"
                                              << "k"
                                              << "me" << old << "k" << true;
        // The "." is dropped, "x/.." cancels out and the trailing slashes go, which leaves "/a/b".
        QTest::newRow("folder cleaned") << "me"
                                        << "/a/./x/../b//"
                                        << "k"
                                        << "me"
                                        << "/a/b"
                                        << "k" << false;
        // Breaks are taken out without a blank in their place: "my\nbox" becomes "mybox". This
        // happens before the folder is judged, so "/srv/\r\nnew" is accepted as "/srv/new".
        QTest::newRow("line breaks removed") << "my\nbox"
                                             << "/srv/\r\nnew"
                                             << "se\ncr\r\net"
                                             << "mybox"
                                             << "/srv/new"
                                             << "secret" << false;
        // Blanks at the ends belong to a name and a key and are kept, unlike those around a port.
        QTest::newRow("name as typed") << " me "
                                       << "/srv/new"
                                       << " k "
                                       << " me "
                                       << "/srv/new"
                                       << " k " << false;
        // An empty key is a valid choice and is stored without a box.
        QTest::newRow("empty key") << "me"
                                   << "/srv/new"
                                   << ""
                                   << "me"
                                   << "/srv/new"
                                   << "" << false;
    }

    void oneLineFields() {
        QFETCH(QString, name);
        QFETCH(QString, folder);
        QFETCH(QString, key);
        QFETCH(QString, storedName);
        QFETCH(QString, storedFolder);
        QFETCH(QString, storedKey);
        QFETCH(bool, refused);
        start("filePath=/srv/old\n");
        Setting dialog(nullptr);
        type(dialog, "userName", name);
        type(dialog, "filePath", folder);
        type(dialog, "messageKey", key);
        const std::vector<SeenBox> boxes = closeAnswering(dialog);
        const Config::Snapshot now = Config::instance()->snapshot();
        QCOMPARE(now.userName, storedName);
        QCOMPARE(now.filePath, storedFolder);
        QCOMPARE(now.messageKey, storedKey);
        QCOMPARE(stored(QStringLiteral("userName")).toString(), storedName);
        QCOMPARE(stored(QStringLiteral("filePath")).toString(), storedFolder);
        // The file holds the key in its stored form, so it goes through loadMessageKey() before it
        // is compared with the typed text.
        QCOMPARE(Config::loadMessageKey(stored(QStringLiteral("messageKey")).toString()), storedKey);
        QCOMPARE(boxes.size(), size_t(refused ? 1 : 0));
        if (refused)
            QVERIFY(boxes.front().text.contains(QStringLiteral("保存路径")));
    }

    // The two settings treat an unknown value differently. For the theme no button is checked and
    // closing leaves "blue" in the file; for the language the first entry is selected, and closing
    // replaces "fr" with "zh_CN".
    void unknownValuesSelectNothingSpecial() {
        start("theme=blue\nlanguage=fr\n");
        Setting dialog(nullptr);
        for (const char *name :
             {"radioButton_auto", "radioButton_light", "radioButton_dark", "radioButton_emerald"})
            QVERIFY(!child<QRadioButton>(dialog, name)->isChecked());
        QCOMPARE(child<QComboBox>(dialog, "languageComboBox")->currentIndex(), 0);
        closeAnswering(dialog);
        QCOMPARE(stored(QStringLiteral("language")).toString(), QStringLiteral("zh_CN"));
        QCOMPARE(stored(QStringLiteral("theme")).toString(), QStringLiteral("blue"));
    }

    void themeAppliedStoredAndPushedAtOnce() {
        start("theme=light\n");
        // Declared before http, which serves it, so that it is destroyed after it.
        HttpServer pages;
        pages.addPath(QStringLiteral("/wss"), browserPage);
        LoopbackHttp http(pages);
        QWebSocket page;
        QStringList received;
        connect(&page, &QWebSocket::textMessageReceived, this,
                [&received](const QString &text) { received.append(text); });
        page.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/wss").arg(http.port())));
        QTRY_VERIFY(page.state() == QAbstractSocket::ConnectedState);
        // The client can report a connection before the handler has registered it. A theme pushed
        // in between would miss this page, so the test waits for the server's count as well.
        QTRY_COMPARE(LHttpServer::openWebSocketCount(), 1);

        Setting dialog(nullptr);
        // The stored value and the sent one differ for the automatic theme: the file gets an empty
        // string, the browsers get "follow_system". That button is clicked twice because a click
        // on the checked button must store and send again.
        const struct {
            const char *button;
            QString theme;
            QString sent;
        } clicks[] = {
            {"radioButton_dark", QStringLiteral("dark"), QStringLiteral("dark")},
            {"radioButton_auto", QString(), QStringLiteral("follow_system")},
            {"radioButton_auto", QString(), QStringLiteral("follow_system")},
            {"radioButton_emerald", QStringLiteral("emerald"), QStringLiteral("emerald")},
        };
        int expectedMessages = 0;
        for (const auto &click : clicks) {
            QTest::mouseClick(child<QRadioButton>(dialog, click.button), Qt::LeftButton);
            ++expectedMessages;
            // Config and the file are checked without waiting, so both must be up to date when the
            // click returns. Only the message has to travel through the event loop, hence the QTRY
            // below.
            QCOMPARE(Config::instance()->snapshot().theme, click.theme);
            QCOMPARE(stored(QStringLiteral("theme")).toString(), click.theme);
            QTRY_COMPARE(received.size(), expectedMessages);
            const QJsonObject message = QJsonDocument::fromJson(received.last().toUtf8()).object();
            // Whole objects are compared, so an extra field in the message fails as well.
            QCOMPARE(message,
                     QJsonObject({{QStringLiteral("cmd"), 3}, {QStringLiteral("theme"), click.sent}}));
        }
        // Emerald was the last click, so its sheet and bubble colour must be the ones in force
        // now.
        QFile emerald(QStringLiteral(":/style/style/style_emerald.qss"));
        QVERIFY(emerald.open(QIODevice::ReadOnly));
        QCOMPARE(Config::instance()->styleSheet, QString::fromUtf8(emerald.readAll()));
        QCOMPARE(Config::instance()->rightBubbleBrush.color(), QColor(QStringLiteral("#256B29")));

        page.close();
        // Ends the conversations still open on the server side. Waiting for the count to reach 0
        // lets them unregister before http and pages go out of scope.
        LHttpServer::closeWebSockets();
        QTRY_COMPARE(LHttpServer::openWebSocketCount(), 0);
        closeAnswering(dialog);
    }

    void languageSwitchReopensInEnglish() {
        start("language=zh_CN\n");
        // start() reloads only Config; the translator is a separate shared object and has to be
        // told to read the language again before a window is built.
        TranslationManager::instance()->loadLanguageFromSettings();
        {
            Setting dialog(nullptr);
            QCOMPARE(child<QTabWidget>(dialog, "tabWidget")->tabText(0), QStringLiteral("基本设置"));
            // Index 1 is English and index 0 Chinese, as the language codes checked further down
            // show.
            child<QComboBox>(dialog, "languageComboBox")->setCurrentIndex(1);
            closeAnswering(dialog);
            // What is on screen keeps its language.
            QCOMPARE(dialog.windowTitle(), QStringLiteral("设置"));
        }
        QCOMPARE(TranslationManager::instance()->currentLanguage(), QStringLiteral("en"));
        QCOMPARE(stored(QStringLiteral("language")).toString(), QStringLiteral("en"));
        // Texts are compared on a new dialog, since one that is already open does not change its
        // language.
        Setting english(nullptr);
        QCOMPARE(english.windowTitle(), QStringLiteral("Settings"));
        QCOMPARE(child<QTabWidget>(english, "tabWidget")->tabText(0), QStringLiteral("Basic Settings"));
        QCOMPARE(child<QTabWidget>(english, "tabWidget")->tabText(1), QStringLiteral("Function Settings"));
        QCOMPARE(child<QCheckBox>(english, "autoStart")->text(), QStringLiteral("Auto Start"));
        QCOMPARE(child<QRadioButton>(english, "radioButton_emerald")->text(), QStringLiteral("Emerald"));
        QCOMPARE(child<QComboBox>(english, "languageComboBox")->currentIndex(), 1);
        // The translator is shared by all tests in this program, so the language goes back to
        // Chinese here; other tests compare Chinese texts.
        child<QComboBox>(english, "languageComboBox")->setCurrentIndex(0);
        closeAnswering(english);
        QCOMPARE(TranslationManager::instance()->currentLanguage(), QStringLiteral("zh_CN"));
    }

    void oneAboutBoxAtATime() {
        start("");
        QuillmarWindow window;
        QAction *entry = child<QAction>(window, "actionabout");
        // The second trigger must find the box of the first and not add another.
        entry->trigger();
        entry->trigger();
        QCOMPARE(window.findChildren<About *>().size(), 1);
        QVERIFY(window.findChildren<About *>().front()->isVisible());
        window.findChildren<About *>().front()->close();
        // A closed box is hidden at once but may be deleted only when the event loop runs again,
        // so the check is repeated until it is gone.
        QTRY_VERIFY(window.findChildren<About *>().isEmpty());
    }

    void entriesFollowTheBoxes() {
        start("contextMenu=false\nauto_start=false\n");
        QuillmarWindow window;
        QAction *entry = child<QAction>(window, "setting");
        // Returns null unless exactly one dialog is open, which the QVERIFY of the caller turns
        // into a failure.
        const auto openDialog = [&]() -> Setting * {
            entry->trigger();
            entry->trigger();
            // One window however often the entry is used.
            const QList<Setting *> open = window.findChildren<Setting *>();
            return open.size() == 1 ? open.front() : nullptr;
        };
        // Counts the entry files that exist at the moment of the call: 0 at the start, 3 with the
        // box checked, 0 again after it is cleared.
        const auto entriesExist = [] {
            QStringList present;
            for (const QString &path : Platform::fileManagerEntryFiles())
                if (QFile::exists(path))
                    present.append(path);
            return present.size();
        };
        QCOMPARE(entriesExist(), 0);

        // On comes first, so that the second round has files to remove; with off alone their
        // absence would prove nothing.
        for (const bool on : {true, false}) {
            Setting *dialog = openDialog();
            QVERIFY(dialog);
            QVERIFY(dialog->isVisible());
            child<QCheckBox>(*dialog, "autoStart")->setChecked(on);
            child<QCheckBox>(*dialog, "contextMenu")->setChecked(on);
            closeAnswering(*dialog);
            // Checked with no wait, so the files must be written or removed by the time closing
            // returns.
            QCOMPARE(QFile::exists(Platform::autostartFile()), on);
            QCOMPARE(entriesExist(), on ? 3 : 0);
            QCOMPARE(stored(QStringLiteral("auto_start")).toBool(), on);
            // Deleted on close.
            QTRY_VERIFY(window.findChildren<Setting *>().isEmpty());
        }
    }
};

// Creates the application and runs the private slots as tests, initTestCase() first and each test
// once for every row of the _data slot named after it. The moc file is included below because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestSettingDialog)
#include "tst_settingdialog.moc"
