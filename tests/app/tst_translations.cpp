// With "en" saved, the main window is built in English from its first moment,
// while the fixed texts stay Chinese.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "app/quillmarwindow.h"
#include "app/translationmanager.h"
#include "core/config.h"

// Builds the main window after a saved language has been loaded, then checks its texts and the
// effect of its web service box on the settings. The order in initTestCase matters: the settings
// file is written first, Config reads it, TranslationManager takes the language from there, and
// windows come last. Both tests share the Config singleton, so a setting changed in one would
// carry over to the next.
class TestTranslations : public QObject {
    Q_OBJECT

private:
    QTemporaryDir home;

private slots:
    void initTestCase() {
        QVERIFY(home.isValid());
        qputenv("HOME", home.path().toUtf8());
        // Opening a file for writing does not create its folder.
        QVERIFY(QDir().mkpath(home.filePath(QStringLiteral(".Quillmar"))));
        QFile ini(home.filePath(QStringLiteral(".Quillmar/config.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // QSettings stores keys without a group under [General] in an INI file, so this is the
        // plain key "language".
        ini.write("[General]\nlanguage=en\n");
        ini.close();
        Config::instance()->init();
        TranslationManager::instance()->loadLanguageFromSettings();
    }

    void windowIsEnglishFromTheStart() {
        QCOMPARE(TranslationManager::instance()->currentLanguage(), QStringLiteral("en"));
        QuillmarWindow window;
        // Looks a name up as button, action, menu and checkbox in turn, since each type has its
        // own text getter. An unknown name gives an empty text and fails the comparison.
        const auto text = [&](const char *name) {
            if (auto *button = window.findChild<QPushButton *>(QString::fromLatin1(name)))
                return button->text();
            if (auto *action = window.findChild<QAction *>(QString::fromLatin1(name)))
                return action->text();
            if (auto *menu = window.findChild<QMenu *>(QString::fromLatin1(name)))
                return menu->title();
            if (auto *box = window.findChild<QCheckBox *>(QString::fromLatin1(name)))
                return box->text();
            return QString();
        };
        QCOMPARE(text("sendButton"), QStringLiteral("Send"));
        QCOMPARE(text("select_send_devices"), QStringLiteral("All Devices"));
        QCOMPARE(text("select_files"), QStringLiteral("Select Files"));
        QCOMPARE(text("select_directorys"), QStringLiteral("Select Folders"));
        QCOMPARE(text("webService"), QStringLiteral("Enable Web Service"));
        QCOMPARE(text("setting"), QStringLiteral("Settings"));
        QCOMPARE(text("menumessage"), QStringLiteral("Delete Message"));
        QCOMPARE(text("actionclaerAll"), QStringLiteral("Delete All Messages"));
        QCOMPARE(text("actionclearMessage"), QStringLiteral("Delete Text Messages"));
        QCOMPARE(text("actionclearFile"), QStringLiteral("Delete File Messages"));
        QCOMPARE(text("actionabout"), QStringLiteral("About"));
        QCOMPARE(window.windowTitle(), QStringLiteral("Quillmar"));
        // Not translated: the About box's title.
        QCOMPARE(QCoreApplication::translate("About", "关于"), QStringLiteral("关于"));
        // translate() returns the source text when no translation is loaded, so this entry shows
        // that the "About" context itself is translated.
        QCOMPARE(QCoreApplication::translate("About", "<a href=\"checkupdate\">检查更新</a>"),
                 QStringLiteral("<a href=\"checkupdate\">Check for Updates</a>"));
    }

    void webServiceBoxIsStoredAtOnce() {
        QuillmarWindow window;
        auto *box = window.findChild<QCheckBox *>(QStringLiteral("webService"));
        // The settings file written above names no web service, so this is the state without a
        // stored value.
        QVERIFY(box->isChecked());
        box->click();
        QVERIFY(!Config::instance()->snapshot().web_service);
        // sync() writes pending changes out before a second QSettings opens the same file by name.
        Config::instance()->settingsFile->sync();
        QCOMPARE(QSettings(Config::instance()->settingsFile->fileName(), QSettings::IniFormat)
                     .value(QStringLiteral("web_service"))
                     .toBool(),
                 false);
        // No address may be offered while the service is off.
        QVERIFY(window.webAddress().isEmpty());
        // Switches the shared setting back on.
        box->click();
        QVERIFY(Config::instance()->snapshot().web_service);
    }
};

QTEST_MAIN(TestTranslations)
#include "tst_translations.moc"
