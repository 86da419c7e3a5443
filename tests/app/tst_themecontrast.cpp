// Every text of the windows against what is behind it, in the three themes:
// WCAG 2 contrast of at least 4.5:1 (no text here is bold at 14 points). The
// widgets are built as the windows build them and rendered at three times
// their size, so that every glyph has pixels of its full colour: the text is
// the pixel that differs most from the most frequent colour of its area, which
// is the background. Rules that nothing here renders (tool tips, disabled
// texts, hovered and pressed states) are read from the sheets themselves.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <map>
#include <memory>
#include <optional>

#include "app/about.h"
#include "app/appfont.h"
#include "app/copyabletextdialog.h"
#include "app/deviceitem.h"
#include "app/message.h"
#include "app/messagefile.h"
#include "app/quillmarwindow.h"
#include "app/setting.h"
#include "core/colourcontrast.h"
#include "core/config.h"
#include "core/device.h"
#include "core/utils.h"
#include "support/fakedesktop.h"

namespace {
// Used twice, and both uses must agree: main() makes Qt render at this factor, and measure()
// converts logical areas to image pixels with it.
constexpr int scale = 3;
// Each name is passed to Config::setTheme() and is also part of a sheet's file name, so a new
// entry needs a style_<name>.qss in the resources.
const QStringList themes{QStringLiteral("light"), QStringLiteral("dark"), QStringLiteral("emerald")};

// Both colours are equal when an area has a single colour, which gives a ratio of 1 and fails the
// test.
struct Measured {
    QColor text;
    QColor background;
};

// area is in the logical pixels of the grabbed widget.
Measured measure(const QImage &image, const QRect &area) {
    // An area at (10, 20) of 30 by 8 becomes one at (30, 60) of 90 by 24. Cutting it to the image
    // keeps pixel() within its valid range when a widget reaches past the edge.
    const QRect pixels = QRect(area.topLeft() * scale, area.size() * scale) & image.rect();
    QHash<QRgb, int> counts;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        for (int x = pixels.left(); x <= pixels.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    }
    // For an empty area neither loop below runs, so text and background both stay black. The ratio
    // is then 1 and the row fails, where a skipped measurement could have passed.
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        // On a tie the first colour met wins, and the order of a QHash is not fixed. An area
        // should therefore hold clearly more background than text.
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    QColor text(background);
    // 1.0 is the lowest contrast two colours can have, so only a colour that differs from the
    // background replaces it. Smoothed edge pixels lie between the two colours and lose to the
    // full text colour.
    double best = 1.0;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        const double ratio = ColourContrast::ratio(QColor(it.key()), QColor(background));
        if (ratio > best) {
            best = ratio;
            text = QColor(it.key());
        }
    }
    return {text, QColor(background)};
}

// Gives the text by which Scene::find() recognises a widget. A type not listed here gives an empty
// string and can be found by its object name only; tabs and menu entries are no widgets and go
// through Scene::extra.
QString shownText(const QWidget *widget) {
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        return label->text();
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        return button->text();
    if (const auto *edit = qobject_cast<const QTextEdit *>(widget))
        return edit->toPlainText();
    if (const auto *combo = qobject_cast<const QComboBox *>(widget))
        return combo->currentText();
    return QString();
}

// The part of a widget that its text is drawn in, in its own coordinates: no
// check box indicator, no button corner, no drop-down arrow, no frame.
QRect textArea(const QWidget *widget) {
    if (const auto *box = qobject_cast<const QAbstractButton *>(widget)) {
        QStyleOptionButton option;
        // initFrom() fills in only what all widgets have, such as the rectangle, palette and
        // enabled state. The text and the checked state are added by hand, because the style may
        // need them to work out the contents.
        option.initFrom(box);
        option.text = box->text();
        option.state |= box->isChecked() ? QStyle::State_On : QStyle::State_Off;
        // The default for a button that is neither a check box nor a radio button.
        QStyle::SubElement element = QStyle::SE_PushButtonContents;
        if (qobject_cast<const QCheckBox *>(widget) != nullptr)
            element = QStyle::SE_CheckBoxContents;
        else if (qobject_cast<const QRadioButton *>(widget) != nullptr)
            element = QStyle::SE_RadioButtonContents;
        return box->style()->subElementRect(element, &option, box);
    }
    // The viewport is the part inside the frame, already in the coordinates of the edit field.
    if (const auto *edit = qobject_cast<const QTextEdit *>(widget))
        return edit->viewport()->geometry();
    // Cuts 24 pixels on the right for the arrow and 2 on the other sides: a box of 100 by 30
    // leaves 74 by 26.
    if (qobject_cast<const QComboBox *>(widget) != nullptr)
        return widget->rect().adjusted(2, 2, -24, -2);
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        return label->contentsRect();
    return widget->rect();
}

// One window of the program, built in the current theme and rendered.
struct Scene {
    std::unique_ptr<QWidget> root;
    QImage image;
    // Areas that are no widget of their own: tabs, menu entries.
    std::map<QString, QRect> extra;

    // Showing the window and handling the events lets layouts and style sheets take effect before
    // the picture is taken. Format_RGB32 has no transparency, so each pixel is the colour as seen.
    void render() {
        root->show();
        QCoreApplication::processEvents();
        image = root->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    // The text area of the visible widget showing text (or named so).
    std::optional<QRect> find(const QString &key) const {
        const auto extraArea = extra.find(key);
        if (extraArea != extra.end())
            return extraArea->second;
        for (QWidget *widget : root->findChildren<QWidget *>()) {
            // Passes over hidden widgets, such as those on a tab page that is not in front; they
            // have a geometry but no pixels in the picture.
            if (!widget->isVisibleTo(root.get()))
                continue;
            if (widget->objectName() == key || shownText(widget) == key) {
                const QRect area = textArea(widget);
                // The picture shows the root, so the area is moved from the widget's own
                // coordinates to those of the root.
                return QRect(widget->mapTo(root.get(), area.topLeft()), area.size());
            }
        }
        return std::nullopt;
    }
};

// The value of property in the last rule of the sheet that lists selector.
QString sheetValue(const QString &sheet, const QString &selector, const QString &property) {
    QString plain = sheet;
    // Comments go first, since braces, commas or colons inside them would upset the splitting
    // below. The match is the shortest possible, so the rules between two comments survive.
    plain.remove(
        QRegularExpression(QStringLiteral("/\\*.*?\\*/"), QRegularExpression::DotMatchesEverythingOption));
    QString value;
    // Takes a selector list and the block after it. The pattern knows no nested braces, so it
    // suits flat sheets only.
    static const QRegularExpression rule(QStringLiteral("([^{}]+)\\{([^}]*)\\}"));
    for (const QRegularExpressionMatch &match : rule.globalMatch(plain)) {
        // Selectors are compared whole: "QPushButton" does not match a rule for
        // "QPushButton:hover". simplified() turns line breaks and runs of blanks into one blank,
        // so a list spread over several lines still matches.
        QStringList selectors = match.captured(1).split(QLatin1Char(','));
        for (QString &one : selectors)
            one = one.simplified();
        if (!selectors.contains(selector))
            continue;
        for (const QString &declaration : match.captured(2).split(QLatin1Char(';'))) {
            // The first colon separates name and value. The name must be equal, so
            // "selection-color" is not taken for "color". A later match overwrites an earlier one.
            const int colon = declaration.indexOf(QLatin1Char(':'));
            if (colon > 0 && declaration.left(colon).trimmed() == property)
                value = declaration.mid(colon + 1).trimmed();
        }
    }
    return value;
}

// The bubbles are looked up by the size they show, so these keys match only while MessageFile
// formats sizes as Utils::computeSize() does.
QString fileSize(qint64 bytes) {
    return QString::fromStdString(Utils::computeSize(bytes));
}
} // namespace

// A data row names a theme, a scene and a key. renderedText() switches the theme, builds the scene
// unless it is cached, finds the area of the key and measures its two colours there. sheetRule()
// needs no widgets and reads the colours from the sheet file.
class TestThemeContrast : public QObject {
    Q_OBJECT

private:
    // The first member, so it is in place before the others are created and outlives the cached
    // windows.
    FakeDesktop desktop;
    QTemporaryDir home;
    QString existing;
    // Empty until the first call of useTheme(), so that call always applies its theme.
    QString theme;
    // Scenes of the current theme only, by kind. Building a window is much slower than looking up
    // another text in it.
    std::map<QString, Scene> scenes;

    // Does nothing when the theme is unchanged, which keeps the cached scenes. They are dropped
    // before a switch because their pictures show the old colours, and their widgets would
    // otherwise be restyled for nothing.
    void useTheme(const QString &name) {
        if (name == theme)
            return;
        scenes.clear();
        theme = name;
        Config::instance()->setTheme(name);
    }

    Scene chat() {
        Scene scene;
        scene.root = std::make_unique<QWidget>();
        // The object names let name selectors of the sheet apply to these stand-alone widgets, and
        // WA_StyledBackground has the plain widget draw the background given there.
        scene.root->setObjectName(QStringLiteral("centralWidget"));
        scene.root->setAttribute(Qt::WA_StyledBackground, true);
        // Tall enough to give the rows below room without scrolling. A row outside the view is not
        // painted, so adding messages may call for more height.
        scene.root->resize(630, 1300);
        auto *list = new QListWidget(scene.root.get());
        list->setObjectName(QStringLiteral("chatListWidget"));
        list->setGeometry(scene.root->rect());
        const auto add = [list](Message *item) {
            auto *row = new QListWidgetItem(list);
            // The hint is asked again after the item has the width of the list, since the height
            // of wrapped text can depend on the width.
            item->resize(list->width(), item->sizeHint().height());
            row->setSizeHint(QSize(list->width(), item->sizeHint().height()));
            list->setItemWidget(row, item);
        };
        const auto text = [&](const QString &body, const QString &name, bool left) {
            add(new Message(body, name, 2, left, list));
        };
        // The path and the completed flag choose the state line of the bubble: an existing file
        // gives success or failure by the flag, a missing one the text about a deleted file.
        const auto file = [&](const QString &name, const QString &device, bool left, qint64 size,
                              const QString &path, bool completed) {
            auto *item = new MessageFile(name, device, 2, left, true, list);
            item->setFileSize(size);
            item->setFilePath(path);
            item->setCompleted(completed);
            item->setRecviced(true);
            add(item);
        };
        // The device names differ from row to row ("laptop", "laptop 2", "laptop 3") because
        // find() stops at the first match.
        text(QStringLiteral("Got it, thanks!"), QStringLiteral("laptop"), true);
        text(QStringLiteral("好的，我把资料发给你。"), QStringLiteral("me"), false);
        file(QStringLiteral("会议纪要.pdf"), QStringLiteral("小米手机"), true, 183 * 1024, existing, true);
        file(QStringLiteral("photos.zip"), QStringLiteral("laptop 2"), true, 52428800, existing, false);
        // "gone" is never created in the temporary folder, so this row shows the file as deleted
        // although it was completed.
        file(QStringLiteral("old.txt"), QStringLiteral("laptop 3"), true, 1024, home.filePath("gone"), true);
        file(QStringLiteral("slides-final.pptx"), QStringLiteral("小米手机 <- me"), false, 4718592, existing,
             true);
        file(QStringLiteral("notes.txt"), QStringLiteral("全部设备 <- 10.213.250.7"), false, 2048, existing,
             false);
        scene.render();
        return scene;
    }

    Scene settings(int tab) {
        Scene scene;
        auto dialog = std::make_unique<Setting>();
        // Chosen before rendering, because only the page in front is painted and only its widgets
        // are found.
        dialog->findChild<QTabWidget *>(QStringLiteral("tabWidget"))->setCurrentIndex(tab);
        scene.root = std::move(dialog);
        scene.render();
        auto *bar = scene.root->findChild<QTabBar *>();
        for (int i = 0; i < bar->count(); ++i) {
            // Taken after render(), when the tabs have their final places. The 3 pixels on each
            // side keep borders out: a tab of 80 by 30 is measured as 74 by 24. Both tabs are
            // recorded, so the settings scene covers a selected and an unselected one.
            const QRect tabArea = bar->tabRect(i).adjusted(3, 3, -3, -3);
            scene.extra[bar->tabText(i)] =
                QRect(bar->mapTo(scene.root.get(), tabArea.topLeft()), tabArea.size());
        }
        return scene;
    }

    Scene window() {
        Scene scene;
        auto main = std::make_unique<QuillmarWindow>();
        main->resize(630, 668);
        // Fetched before the window is moved into the scene, since main is null afterwards. The
        // window object itself stays where it is, so this pointer remains valid.
        QMenuBar *bar = main->menuBar();
        scene.root = std::move(main);
        scene.render();
        for (QAction *entry : bar->actions()) {
            const QRect area = bar->actionGeometry(entry);
            // The prefix keeps an entry apart from widgets that show the same text.
            scene.extra[QStringLiteral("menu bar: ") + entry->text()] =
                QRect(bar->mapTo(scene.root.get(), area.topLeft()), area.size());
        }
        return scene;
    }

    // The text-edit menu and the tray menu are plain menus of these entries.
    Scene menu() {
        Scene scene;
        auto menu = std::make_unique<QMenu>();
        for (const char *entry : {"复制", "粘贴", "剪切", "选择全部", "取消"})
            menu->addAction(QString::fromUtf8(entry));
        QMenu *shown = menu.get();
        scene.root = std::move(menu);
        // Highlights the second entry, 粘贴, while 复制 stays plain, so the two rows of this scene
        // measure both looks.
        shown->setActiveAction(shown->actions().at(1));
        scene.render();
        // The menu is the root here, so its entry areas need no conversion.
        for (QAction *entry : shown->actions())
            scene.extra[QStringLiteral("menu: ") + entry->text()] = shown->actionGeometry(entry);
        return scene;
    }

    // The picker's rows: a list of the picker's row widgets, one selected.
    Scene picker() {
        Scene scene;
        auto list = std::make_unique<QListWidget>();
        list->setObjectName(QStringLiteral("selecterListWidget"));
        list->resize(270, 330);
        const auto add = [&](const QString &name, int mode, int battery) {
            Device device;
            device.setDevName(name);
            device.setDevIp(QStringLiteral("10.0.0.") + QString::number(list->count() + 2));
            device.setDevMode(mode);
            device.setDataVersion(4);
            device.setBatteryLevel(battery);
            auto *row = new QListWidgetItem(list.get());
            row->setSizeHint(QSize(245, 50));
            auto *item = new DeviceItem(list.get());
            item->setDevice(device);
            list->setItemWidget(row, item);
        };
        // -1 stands in for a battery level on this row, and no battery text is looked up for it.
        // The four phones carry the levels whose percentages are looked up: 76, 50, 20 and 5.
        add(QStringLiteral("laptop"), 2, -1);
        add(QStringLiteral("phone full"), 1, 76);
        add(QStringLiteral("phone half"), 1, 50);
        add(QStringLiteral("phone low"), 1, 20);
        add(QStringLiteral("phone empty"), 1, 5);
        list->setCurrentRow(0);
        scene.root = std::move(list);
        scene.render();
        return scene;
    }

    // A kind that is not listed ends in the message box. A misspelt one therefore shows up as a
    // key that is not shown.
    Scene scene(const QString &kind) {
        if (kind == QLatin1String("chat"))
            return chat();
        if (kind == QLatin1String("settings basic"))
            return settings(0);
        if (kind == QLatin1String("settings function"))
            return settings(1);
        if (kind == QLatin1String("window"))
            return window();
        if (kind == QLatin1String("menu"))
            return menu();
        if (kind == QLatin1String("picker"))
            return picker();
        Scene other;
        if (kind == QLatin1String("about")) {
            other.root = std::make_unique<About>(nullptr);
        } else if (kind == QLatin1String("copy dialog")) {
            other.root = std::make_unique<CopyableTextDialog>(QStringLiteral("一段可以自由复制的文本"));
        } else {
            auto box = std::make_unique<QMessageBox>();
            box->setText(QStringLiteral("是否接收设备：【小米手机】发送的3个文件"));
            box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box->button(QMessageBox::Yes)->setText(QStringLiteral("接收"));
            box->button(QMessageBox::No)->setText(QStringLiteral("拒绝"));
            other.root = std::move(box);
        }
        other.render();
        return other;
    }

private slots:
    void initTestCase() {
        QVERIFY(home.isValid());
        qputenv("HOME", home.path().toUtf8());
        // HOME has to be set by now, so that the configuration is looked for in the temporary
        // folder.
        Config::instance()->init();
        // Set before any widget is built, so that the windows are rendered in the program's own
        // font.
        QApplication::setFont(AppFont::make());
        existing = home.filePath(QStringLiteral("here.txt"));
        QFile file(existing);
        // Opening for writing creates the file. It stays empty; the chat scene only needs it to
        // exist.
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    void renderedText_data() {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("scene");
        QTest::addColumn<QString>("key");
        // A key is a shown text, an object name such as "userName" where the text varies, or the
        // prefixed name of a menu entry.
        const QList<std::pair<const char *, QString>> elements{
            {"chat", QStringLiteral("laptop")},
            {"chat", QStringLiteral("Got it, thanks!")},
            {"chat", QStringLiteral("me")},
            {"chat", QStringLiteral("好的，我把资料发给你。")},
            {"chat", QStringLiteral("小米手机")},
            {"chat", QStringLiteral("会议纪要.pdf")},
            {"chat", fileSize(183 * 1024)},
            {"chat", QStringLiteral("接收成功")},
            {"chat", QStringLiteral("接收失败")},
            {"chat", QStringLiteral("文件已被删除")},
            {"chat", QStringLiteral("小米手机 <- me")},
            {"chat", QStringLiteral("slides-final.pptx")},
            {"chat", fileSize(4718592)},
            {"chat", QStringLiteral("发送成功")},
            {"chat", QStringLiteral("全部设备 <- 10.213.250.7")},
            {"chat", fileSize(2048)},
            {"chat", QStringLiteral("发送失败")},
            {"window", QStringLiteral("所有设备")},
            {"window", QStringLiteral("选择文件")},
            {"window", QStringLiteral("发送")},
            {"window", QStringLiteral("开启网页功能")},
            {"window", QStringLiteral("web_address")},
            {"window", QStringLiteral("menu bar: 设置")},
            {"settings basic", QStringLiteral("基本设置")},
            {"settings basic", QStringLiteral("功能设置")},
            {"settings basic", QStringLiteral("用户名")},
            {"settings basic", QStringLiteral("userName")},
            {"settings basic", QStringLiteral("选择")},
            {"settings basic", QStringLiteral("languageComboBox")},
            {"settings function", QStringLiteral("接收静音广播")},
            {"settings function", QStringLiteral("接收文件无需确认")},
            {"settings function", QStringLiteral("主题")},
            {"settings function", QStringLiteral("祖母绿")},
            {"about", QStringLiteral("versionName")},
            {"about", QStringLiteral("labelCheckUpdate")},
            {"picker", QStringLiteral("laptop (V4)")},
            {"picker", QStringLiteral("10.0.0.2")},
            {"picker", QStringLiteral("phone full (V4)")},
            {"picker", QStringLiteral("76%")},
            {"picker", QStringLiteral("50%")},
            {"picker", QStringLiteral("20%")},
            {"picker", QStringLiteral("5%")},
            {"menu", QStringLiteral("menu: 复制")},
            {"menu", QStringLiteral("menu: 粘贴")},
            {"copy dialog", QStringLiteral("一段可以自由复制的文本")},
            {"copy dialog", QStringLiteral("复制全部文本")},
            {"message box", QStringLiteral("是否接收设备：【小米手机】发送的3个文件")},
            {"message box", QStringLiteral("接收")},
        };
        // The theme is the outer loop, so all rows of one theme follow each other and each scene
        // is built once per theme. With the loops swapped, nearly every row would rebuild its
        // window.
        for (const QString &name : themes) {
            for (const auto &[kind, key] : elements) {
                QTest::addRow("%s, %s: %s", qPrintable(name), kind, qPrintable(key))
                    << name << QString::fromLatin1(kind) << key;
            }
        }
    }

    void renderedText() {
        QFETCH(QString, theme);
        QFETCH(QString, scene);
        QFETCH(QString, key);
        useTheme(theme);
        // The fetched string hides the method of the same name, hence this->scene() for building.
        // emplace() moves the scene into the map, as it cannot be copied.
        if (scenes.find(scene) == scenes.end())
            scenes.emplace(scene, this->scene(scene));
        const Scene &shown = scenes.at(scene);
        const std::optional<QRect> area = shown.find(key);
        QVERIFY2(area.has_value(), qPrintable(key + QStringLiteral(" is not shown")));
        const Measured pair = measure(shown.image, *area);
        // For example, grey #777777 on white gives about 4.48:1 and falls just short of 4.5, while
        // #767676 reaches about 4.54.
        const double ratio = ColourContrast::ratio(pair.text, pair.background);
        QVERIFY2(
            ratio >= ColourContrast::bodyText,
            qPrintable(QStringLiteral("%1 on %2: %3:1")
                           .arg(pair.text.name(), pair.background.name(), QString::number(ratio, 'f', 2))));
    }

    // Text and background can come from different rules. A hovered button takes its text colour
    // from "QPushButton" and its background from "QPushButton:hover", as the hover rule need not
    // repeat the text colour.
    void sheetRule_data() {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("textSelector");
        QTest::addColumn<QString>("textProperty");
        QTest::addColumn<QString>("backgroundSelector");
        QTest::addColumn<QString>("backgroundProperty");
        struct Rule {
            const char *name, *textSelector, *textProperty, *backgroundSelector, *backgroundProperty;
        };
        const Rule rules[] = {
            {"hovered button", "QPushButton", "color", "QPushButton:hover", "background-color"},
            {"pressed button", "QPushButton", "color", "QPushButton:pressed", "background-color"},
            {"disabled button", "QPushButton:disabled", "color", "QPushButton:disabled", "background-color"},
            {"disabled text", "QWidget:disabled", "color", "QDialog", "background-color"},
            {"disabled menu entry", "QMenu::item:disabled", "color", "QMenu", "background-color"},
            {"selected text in a field", "QTextEdit", "selection-color", "QTextEdit",
             "selection-background-color"},
            {"language list", "QComboBox QAbstractItemView", "color", "QComboBox QAbstractItemView",
             "background-color"},
            {"language list, chosen entry", "QComboBox QAbstractItemView", "selection-color",
             "QComboBox QAbstractItemView", "selection-background-color"},
            {"hovered picker row", "QListWidget::item:hover", "color", "QListWidget::item:hover",
             "background-color"},
            {"selected picker row", "QListWidget::item:selected", "color", "QListWidget::item:selected",
             "background-color"},
            {"hovered menu bar entry", "QMenuBar", "color", "QMenuBar::item:selected", "background-color"},
            {"tool tip", "QToolTip", "color", "QToolTip", "background-color"},
            {"table header", "QHeaderView::section", "color", "QHeaderView::section", "background-color"},
            {"selected table cell", "QTableView", "selection-color", "QTableView",
             "selection-background-color"},
            {"selected tab", "QTabBar::tab", "color", "QTabBar::tab:selected", "background-color"},
            {"link", "Link", "color", "About", "background-color"},
        };
        // One row for each theme and rule, so a failure names both.
        for (const QString &name : themes) {
            for (const Rule &rule : rules) {
                QTest::addRow("%s, %s", qPrintable(name), rule.name)
                    << name << rule.textSelector << rule.textProperty << rule.backgroundSelector
                    << rule.backgroundProperty;
            }
        }
    }

    void sheetRule() {
        QFETCH(QString, theme);
        QFETCH(QString, textSelector);
        QFETCH(QString, textProperty);
        QFETCH(QString, backgroundSelector);
        QFETCH(QString, backgroundProperty);
        QFile file(QStringLiteral(":/style/style/style_") + theme + QStringLiteral(".qss"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString sheet = QString::fromUtf8(file.readAll());
        // A selector or property that the sheet lacks gives an empty string and so an invalid
        // QColor, which the next check reports. Values must be in a form QColor can parse, such as
        // #rrggbb or a colour name.
        const QColor text(sheetValue(sheet, textSelector, textProperty));
        const QColor background(sheetValue(sheet, backgroundSelector, backgroundProperty));
        QVERIFY2(text.isValid() && background.isValid(), "the sheet names both colours");
        const double ratio = ColourContrast::ratio(text, background);
        QVERIFY2(ratio >= ColourContrast::bodyText,
                 qPrintable(QStringLiteral("%1 on %2: %3:1")
                                .arg(text.name(), background.name(), QString::number(ratio, 'f', 2))));
    }

    // The rendered link is the palette's, which the theme sets from its sheet.
    void linkFollowsTheTheme() {
        for (const QString &name : themes) {
            useTheme(name);
            QCOMPARE(qApp->palette().color(QPalette::Link), Config::instance()->linkColor);
            QVERIFY(Config::instance()->linkColor != QColor(Qt::blue));
        }
    }
};

// Written out instead of QTEST_MAIN because the scale factor must be in the environment before
// QApplication is created. The test object comes after the application and is destroyed before it,
// as its cached scenes hold widgets that cannot outlive it.
int main(int argc, char *argv[]) {
    qputenv("QT_SCALE_FACTOR", QByteArray::number(scale));
    QApplication app(argc, argv);
    TestThemeContrast test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_themecontrast.moc"
