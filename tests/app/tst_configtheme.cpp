#include "core/config.h"

#include "support/fakedesktop.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

// Config lives in the core, which links no Widgets; in the program the
// application object is a QApplication, which must receive the theme's sheet.
// Here with the program's own sheets.
class TestConfigTheme : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void sheetReachesTheApplication_data();
    void sheetReachesTheApplication();
    void switchingThemes();

private:
    FakeDesktop desktop;
    QTemporaryDir home;
};

void TestConfigTheme::initTestCase() {
    QVERIFY(home.isValid());
    qputenv("HOME", home.path().toLocal8Bit());
    Config::instance()->init();
}

void TestConfigTheme::sheetReachesTheApplication_data() {
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QColor>("left");
    QTest::addColumn<QColor>("right");
    QTest::addColumn<QColor>("button");
    // The bubble and button colours of each sheet, as the chat items paint them.
    QTest::newRow("light") << "light" << QColor("#FFFFFF") << QColor("#2F62C8") << QColor("#2F62C8");
    QTest::newRow("dark") << "dark" << QColor("#3A3D42") << QColor("#2F62C8") << QColor("#8AB4F8");
    QTest::newRow("emerald paints the incoming bubble white")
        << "emerald" << QColor("#FFFFFF") << QColor("#256B29") << QColor("#2E7D32");
}

void TestConfigTheme::sheetReachesTheApplication() {
    QFETCH(QString, theme);
    QFETCH(QColor, left);
    QFETCH(QColor, right);
    QFETCH(QColor, button);
    Config *config = Config::instance();
    config->setTheme(theme);
    QVERIFY(!config->styleSheet.isEmpty());
    QCOMPARE(qApp->styleSheet(), config->styleSheet);
    QCOMPARE(config->leftBubbleBrush.color(), left);
    QCOMPARE(config->rightBubbleBrush.color(), right);
    QCOMPARE(config->buttonColor, button);
}

void TestConfigTheme::switchingThemes() {
    Config *config = Config::instance();
    config->setTheme(QStringLiteral("dark"));
    const QString dark = qApp->styleSheet();
    config->setTheme(QStringLiteral("light"));
    QVERIFY(qApp->styleSheet() != dark);
    // An unknown name leaves the light sheet in force.
    config->setTheme(QStringLiteral("blue"));
    QCOMPARE(qApp->styleSheet(), config->styleSheet);
    QVERIFY(qApp->styleSheet() != dark);
}

QTEST_MAIN(TestConfigTheme)
#include "tst_configtheme.moc"
