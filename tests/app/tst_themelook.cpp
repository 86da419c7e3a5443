// What the themes draw besides text colours: check boxes and radio buttons
// that keep their size when toggled, a language box like the fields beside it,
// and pictures in the theme's own colours rather than the light theme's blue.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <algorithm>

#include "app/message.h"
#include "app/messagefile.h"
#include "app/quillmarwindow.h"
#include "app/setting.h"
#include "app/themedicon.h"
#include "core/colourcontrast.h"
#include "core/config.h"
#include "support/fakedesktop.h"

namespace {
const QStringList themes{QStringLiteral("light"), QStringLiteral("dark"), QStringLiteral("emerald")};

// The light theme's blue, in the shipped pictures and in the light sheet.
const QColor shippedBlue(QStringLiteral("#5B8DEF"));

QRect subElement(QAbstractButton *box, QStyle::SubElement element, bool checked) {
    QStyleOptionButton option;
    option.initFrom(box);
    option.text = box->text();
    option.state |= checked ? QStyle::State_On : QStyle::State_Off;
    return box->style()->subElementRect(element, &option, box);
}

// Whether the picture has a pixel of colour (fully opaque).
bool shows(const QImage &image, const QColor &colour) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb pixel = argb.pixel(x, y);
            if (qAlpha(pixel) == 255 && (pixel & 0xffffff) == (colour.rgb() & 0xffffff))
                return true;
        }
    }
    return false;
}
} // namespace

class TestThemeLook : public QObject {
    Q_OBJECT

private:
    FakeDesktop desktop;
    QTemporaryDir home;

private slots:
    void initTestCase() {
        QVERIFY(home.isValid());
        qputenv("HOME", home.path().toUtf8());
        Config::instance()->init();
    }

    void cleanup() { Config::instance()->setTheme(QStringLiteral("light")); }

    void togglingKeepsTheLabelInPlace_data() {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<bool>("radio");
        for (const QString &theme : themes) {
            QTest::addRow("%s, check box", qPrintable(theme)) << theme << false;
            QTest::addRow("%s, radio button", qPrintable(theme)) << theme << true;
        }
    }

    void togglingKeepsTheLabelInPlace() {
        QFETCH(QString, theme);
        QFETCH(bool, radio);
        Config::instance()->setTheme(theme);
        QWidget window;
        const auto make = [&](bool checked) -> QAbstractButton * {
            QAbstractButton *box =
                radio ? static_cast<QAbstractButton *>(new QRadioButton(QStringLiteral("浅色"), &window))
                      : new QCheckBox(QStringLiteral("加密数据"), &window);
            box->setAutoExclusive(false);
            box->setChecked(checked);
            return box;
        };
        QAbstractButton *off = make(false);
        QAbstractButton *on = make(true);
        window.show();
        QCoreApplication::processEvents();
        const QStyle::SubElement indicator =
            radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator;
        const QStyle::SubElement contents =
            radio ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents;
        QCOMPARE(subElement(on, indicator, true), subElement(off, indicator, false));
        QCOMPARE(subElement(on, contents, true), subElement(off, contents, false));
        QCOMPARE(on->sizeHint(), off->sizeHint());
    }

    void languageBoxLooksLikeTheFields_data() {
        QTest::addColumn<QString>("theme");
        for (const QString &theme : themes)
            QTest::newRow(qPrintable(theme)) << theme;
    }

    void languageBoxLooksLikeTheFields() {
        QFETCH(QString, theme);
        Config::instance()->setTheme(theme);
        Setting dialog;
        dialog.show();
        QCoreApplication::processEvents();
        auto *language = dialog.findChild<QComboBox *>(QStringLiteral("languageComboBox"));
        auto *port = dialog.findChild<QTextEdit *>(QStringLiteral("udpPort"));
        QCOMPARE(language->height(), port->height());
        // The same border and fill: the pixel just inside the top edge, and
        // the one inside that, of both.
        const QImage shot = dialog.grab().toImage();
        const auto pixelAt = [&](QWidget *widget, int dy) {
            return shot.pixelColor(widget->mapTo(&dialog, QPoint(widget->width() / 3, dy)));
        };
        QCOMPARE(pixelAt(language, 0), pixelAt(port, 0));
        QCOMPARE(pixelAt(language, 2), pixelAt(port, 2));
        // The arrow is the theme's picture, not the base style's.
        QVERIFY(Config::instance()->styleSheet.contains(QStringLiteral(":/img/svgs/combo_arrow_") + theme));
        QVERIFY(QFile::exists(QStringLiteral(":/img/svgs/combo_arrow_") + theme + QStringLiteral(".svg")));
    }

    void picturesFollowTheTheme_data() {
        QTest::addColumn<QString>("theme");
        for (const QString &theme : themes)
            QTest::newRow(qPrintable(theme)) << theme;
    }

    void picturesFollowTheTheme() {
        QFETCH(QString, theme);
        Config *config = Config::instance();
        config->setTheme(theme);
        const QColor accent = config->buttonColor;

        // The Windows avatar: a disc of the button colour.
        const QImage avatar = ThemedIcon::picture(QStringLiteral(":/img/ic_win.png"), 40).toImage();
        QCOMPARE(avatar.pixelColor(20, 3).name(), accent.name());
        QVERIFY(!shows(avatar, shippedBlue));
        // Other pictures ship as they are.
        QCOMPARE(ThemedIcon::picture(QStringLiteral(":/img/ic_phone.png"), 40).toImage(),
                 QPixmap(QStringLiteral(":/img/ic_phone.png"))
                     .scaled(40, 40, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                     .toImage());

        // The window's buttons: the icon's glyph in the button's text colour.
        QuillmarWindow window;
        for (const char *name : {"select_send_devices", "select_files", "select_directorys", "sendButton"}) {
            auto *button = window.findChild<QPushButton *>(QString::fromLatin1(name));
            const QImage icon = button->icon().pixmap(64, 64).toImage();
            QVERIFY2(shows(icon, config->buttonTextColor), name);
            QVERIFY2(!shows(icon, shippedBlue), name);
        }

        // Items built in another theme take the new colours when it changes.
        config->setTheme(QStringLiteral("light"));
        QWidget parent;
        parent.resize(600, 400);
        MessageFile item(QStringLiteral("a.txt"), QStringLiteral("dev"), 2, true, true, &parent);
        config->setTheme(theme);
        QEvent change(QEvent::StyleChange);
        QApplication::sendEvent(&item, &change);
        QLabel *deviceIcon = nullptr;
        for (QLabel *label : item.findChildren<QLabel *>()) {
            if (label->size() == QSize(40, 40))
                deviceIcon = label;
        }
        QVERIFY(deviceIcon);
        QCOMPARE(deviceIcon->pixmap().toImage().pixelColor(20, 3).name(), accent.name());
    }

    // A theme setting that names no sheet (an old or hand-edited file) leaves
    // both bubbles white: the glyph on the white square of one's own file items
    // must still stand out from it.
    void ownFileIconShowsWithoutASheet() {
        Config *config = Config::instance();
        const auto loadTheme = [&](const QString &theme) {
            QSettings ini(home.filePath(QStringLiteral(".Quillmar/config.ini")), QSettings::IniFormat);
            ini.setValue(QStringLiteral("theme"), theme);
            ini.sync();
            config->init();
        };
        loadTheme(QStringLiteral("blue"));
        QCOMPARE(config->rightBubbleBrush.color(), QColor(Qt::white));
        QWidget parent;
        parent.resize(600, 400);
        const MessageFile item(QStringLiteral("a.txt"), QStringLiteral("dev"), 2, false, true, &parent);
        const QImage icon = item.loadSvgPixmap(QStringLiteral(":/img/svgs/rc_file_icon_file.svg"), 60)
                                .toImage()
                                .convertToFormat(QImage::Format_ARGB32);
        double strongest = 1.0;
        for (int y = 0; y < icon.height(); ++y) {
            for (int x = 0; x < icon.width(); ++x) {
                if (qAlpha(icon.pixel(x, y)) == 255)
                    strongest = std::max(strongest, ColourContrast::ratio(icon.pixelColor(x, y), Qt::white));
            }
        }
        loadTheme(QString());
        QVERIFY2(strongest >= 3.0, qPrintable(QString::number(strongest)));
    }
};

QTEST_MAIN(TestThemeLook)
#include "tst_themelook.moc"
