// The device picker over a real hub's online map (the hub opens sockets, so
// the test runs in a network namespace of its own).
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

#include "app/deviceitem.h"
#include "app/deviceselecter.h"
#include "app/quillmarwindow.h"
#include "app/themedicon.h"
#include "core/colourcontrast.h"
#include "core/config.h"
#include "core/device.h"
#include "core/mutils.h"
#include "core/timetools.h"
#include "protocol/quillmar.h"
#include "support/nextmenu.h"

namespace {
// The data version is fixed at 3, which is why the peers' names are expected to end in "(V3)". The
// defaults give mode 2 and battery -1, the unknown level.
Device peer(const QString &name, const QString &ip, int port, int mode = 2, int battery = -1,
            int charge = 0) {
    Device device;
    device.setDevName(name);
    device.setDevIp(ip);
    device.setDevPort(port);
    device.setDevMode(mode);
    device.setDataVersion(3);
    device.setBatteryLevel(battery);
    device.setChargeStatus(static_cast<qint8>(charge));
    device.setSetTime(TimeTools::getCurrentTime());
    return device;
}

// Looks through all descendants by object name and gives nullptr when none matches. The callers
// dereference the result at once, so a renamed label in DeviceItem crashes the test and does not
// fail a check.
QLabel *label(QWidget *row, const char *name) {
    return row->findChild<QLabel *>(QString::fromLatin1(name));
}

// Scales with the aspect ratio kept and smooth filtering, then converts to QImage so that QCOMPARE
// compares pixels. The widgets must scale the same way for the images to be equal.
QImage picture(const QString &path, int side) {
    return QPixmap(path).scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation).toImage();
}

} // namespace

// Each test puts peers into the hub's online map, opens a picker on it and then reads or operates
// its rows. One hub serves the whole run, so init() has to empty the map and the pick record
// between tests. The battery test is the exception: it checks a single DeviceItem without a
// picker.
class TestDeviceSelecterHub : public QObject {
    Q_OBJECT

private:
    QTemporaryDir home;
    std::unique_ptr<Quillmar> hub;
    // Filled by the callback that open() hands to the picker. It stays empty until a row is
    // picked, so check pickCount before dereferencing it.
    std::optional<Device> picked;
    int pickCount = 0;

    // The picker has no parent and nothing here deletes it: it has to delete itself when it
    // closes, and the tests wait for that. With withAll the all-devices row takes index 0 and the
    // first peer index 1; without it the first peer is at 0.
    DeviceSelecter *open(bool withAll) {
        auto *picker = new DeviceSelecter(
            [this](Device device) {
                picked = device;
                ++pickCount;
            },
            withAll, hub.get(), nullptr);
        picker->show();
        return picker;
    }

    static QListWidget *list(DeviceSelecter *picker) {
        return picker->findChild<QListWidget *>(QStringLiteral("selecterListWidget"));
    }

    static QWidget *row(DeviceSelecter *picker, int index) {
        QListWidget *l = list(picker);
        return l->itemWidget(l->item(index));
    }

    // QTRY_VERIFY runs the event loop until the guard is null, since the picker is not expected to
    // be gone as soon as close() returns. A failure returns only from this helper, and the calling
    // test goes on, marked as failed.
    static void closeAndWait(DeviceSelecter *picker) {
        QPointer<DeviceSelecter> guard(picker);
        picker->close();
        QTRY_VERIFY(guard.isNull());
    }

    // Devices are removed while the loop runs, so it relies on copyOnLineDevices() handing out a
    // list separate from the live map.
    void clearMap() {
        for (const auto &entry : hub->copyOnLineDevices())
            hub->deviceManager.removeDevice(entry.second);
    }

private slots:
    // The order matters: HOME must point at the temporary folder before Config and then the hub
    // start, so that settings looked up through HOME are not the real user's.
    void initTestCase() {
        QVERIFY(home.isValid());
        qputenv("HOME", home.path().toUtf8());
        Config::instance()->init();
        hub = std::make_unique<Quillmar>(nullptr);
    }

    // Qt Test calls this before every test function and every data row. Clearing at the start also
    // removes the peers of a test that failed halfway.
    void init() {
        clearMap();
        picked.reset();
        pickCount = 0;
    }

    // Ends the hub while the application object still exists.
    void cleanupTestCase() {
        hub->close();
        hub.reset();
    }

    void rowsInKeyOrderAfterTheAllDevicesRow() {
        // Keys compare as text: "10.0.0.10" sorts before "10.0.0.2".
        hub->deviceManager.addDevice(peer(QStringLiteral("two"), QStringLiteral("10.0.0.2"), 5856));
        // Mode 1 should give the phone picture, the default 2 the Windows one, and 7 on the next
        // line, which matches neither, the launcher picture.
        hub->deviceManager.addDevice(peer(QStringLiteral("<b>x</b>"), QStringLiteral("10.0.0.10"), 5856, 1));
        hub->deviceManager.addDevice(peer(QStringLiteral("three"), QStringLiteral("10.0.0.3"), 1, 7));
        DeviceSelecter *picker = open(true);
        QCOMPARE(picker->windowTitle(), QStringLiteral("选择设备"));
        // Four rows but three devices: getDeviceCount() leaves the all-devices row out.
        QCOMPARE(list(picker)->count(), 4);
        QCOMPARE(picker->getDeviceCount(), 3);

        QWidget *all = row(picker, 0);
        // The all-devices row stands for no real peer, so its data version shows as 0.
        QCOMPARE(label(all, "nameLabel")->text(), QStringLiteral("所有设备 (V0)"));
        QVERIFY(label(all, "addressLabel")->isHidden());
        QVERIFY(label(all, "batteryLabel")->isHidden());
        QVERIFY(label(all, "percentLabel")->isHidden());
        QCOMPARE(label(all, "iconLabel")->pixmap().toImage(),
                 picture(QStringLiteral(":/img/ic_launcher_32.png"), 32));

        // In the order of the rows, not of adding: "two" went into the map first but is listed
        // second.
        const QStringList names{QStringLiteral("<b>x</b> (V3)"), QStringLiteral("two (V3)"),
                                QStringLiteral("three (V3)")};
        const QStringList icons{QStringLiteral(":/img/ic_phone.png"), QStringLiteral(":/img/ic_win.png"),
                                QStringLiteral(":/img/ic_launcher_32.png")};
        for (int i = 0; i < 3; ++i) {
            QWidget *r = row(picker, i + 1);
            QCOMPARE(label(r, "nameLabel")->text(), names[i]);
            // Network names are never read as markup.
            QCOMPARE(label(r, "nameLabel")->textFormat(), Qt::PlainText);
            QCOMPARE(label(r, "addressLabel")->textFormat(), Qt::PlainText);
            QVERIFY(!label(r, "addressLabel")->isHidden());
            QCOMPARE(label(r, "iconLabel")->pixmap().toImage(), ThemedIcon::picture(icons[i], 32).toImage());
            QCOMPARE(list(picker)->item(i + 1)->sizeHint(), QSize(245, 50));
        }
        QCOMPARE(label(row(picker, 1), "addressLabel")->text(), QStringLiteral("10.0.0.10"));
        closeAndWait(picker);

        // Without the all-devices row every peer moves up by one, so names[0] is now at row 0.
        DeviceSelecter *withoutAll = open(false);
        QCOMPARE(list(withoutAll)->count(), 3);
        QCOMPARE(label(row(withoutAll, 0), "nameLabel")->text(), names[0]);
        closeAndWait(withoutAll);
    }

    // The rows sit on both sides of each step: 81 to 100 gives ic_battery4, 61 to 80 ic_battery3,
    // 41 to 60 ic_battery2, 11 to 40 ic_battery1 and 1 to 10 ic_battery0. Zero and below show no
    // battery.
    void battery_data() {
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("charge");
        QTest::addColumn<QString>("picture"); // empty: no battery shown
        QTest::addColumn<QString>("colour");
        const QString green = QStringLiteral("#00bd0d");
        QTest::newRow("unknown") << -1 << 0 << QString() << QString();
        // Charging does not bring the battery back at level 0.
        QTest::newRow("zero") << 0 << 1 << QString() << QString();
        // Charging overrides the level: 5 without it would be ic_battery0 in red.
        QTest::newRow("charging at 5") << 5 << 1 << QStringLiteral("ic_charging") << green;
        QTest::newRow("100") << 100 << 0 << QStringLiteral("ic_battery4") << green;
        QTest::newRow("81") << 81 << 0 << QStringLiteral("ic_battery4") << green;
        QTest::newRow("80") << 80 << 0 << QStringLiteral("ic_battery3") << green;
        QTest::newRow("61") << 61 << 0 << QStringLiteral("ic_battery3") << green;
        QTest::newRow("above 100") << 150 << 0 << QStringLiteral("ic_battery3") << green;
        QTest::newRow("60") << 60 << 0 << QStringLiteral("ic_battery2") << QStringLiteral("#65a30d");
        QTest::newRow("41") << 41 << 0 << QStringLiteral("ic_battery2") << QStringLiteral("#65a30d");
        QTest::newRow("40") << 40 << 0 << QStringLiteral("ic_battery1") << QStringLiteral("#eab308");
        QTest::newRow("11") << 11 << 0 << QStringLiteral("ic_battery1") << QStringLiteral("#eab308");
        QTest::newRow("10") << 10 << 0 << QStringLiteral("ic_battery0") << QStringLiteral("#dc2626");
        QTest::newRow("1") << 1 << 0 << QStringLiteral("ic_battery0") << QStringLiteral("#dc2626");
    }

    void battery() {
        QFETCH(int, level);
        QFETCH(int, charge);
        QFETCH(QString, picture);
        QFETCH(QString, colour);
        QWidget parent;
        DeviceItem item(&parent);
        item.setDevice(peer(QStringLiteral("phone"), QStringLiteral("10.0.0.5"), 5856, 1, level, charge));
        QLabel *battery = label(&item, "batteryLabel");
        QLabel *percent = label(&item, "percentLabel");
        // Nothing is shown in this test, so isVisible() would be false for both labels in every
        // row. isHidden() tells whether the item hid them itself.
        QCOMPARE(battery->isHidden(), picture.isEmpty());
        QCOMPARE(percent->isHidden(), picture.isEmpty());
        if (picture.isEmpty())
            return;
        QCOMPARE(percent->text(), QString::number(level) + QStringLiteral("%"));
        // The level's colour, in a shade of it that reads on the picker's rows,
        // plain and selected.
        const QString style = percent->styleSheet();
        QVERIFY(style.startsWith(QStringLiteral("QLabel { color : #")));
        // Takes the "#rrggbb" part: in "QLabel { color : #00bd0d" the mark is at index 17 and
        // seven characters are read from there.
        const QColor shown(style.mid(style.indexOf(QLatin1Char('#')), 7));
        // Only the hue is compared, because the lightness may be changed for contrast. For example
        // #00bd0d has hue 124, so 122 to 126 pass.
        QVERIFY(qAbs(shown.toHsl().hslHue() - QColor(colour).toHsl().hslHue()) <= 2);
        const QString &sheet = Config::instance()->styleSheet;
        for (const char *row : {"QListWidget", "QListWidget::item:selected"}) {
            const QColor behind = mUtils::parseColorFromStyleSheet(sheet, QString::fromLatin1(row),
                                                                   QStringLiteral("background-color"));
            QVERIFY2(ColourContrast::ratio(shown, behind) >= ColourContrast::bodyText, row);
        }
        // The leading :: is needed because the data column named picture hides the helper
        // function.
        QCOMPARE(battery->pixmap().toImage(), ::picture(QStringLiteral(":/img/%1.png").arg(picture), 20));
        QCOMPARE(battery->size(), QSize(15, 30));
        QCOMPARE(percent->size(), QSize(35, 30));
        QCOMPARE(percent->font().pointSize(), 8);
    }

    void clickHandsOverTheRowAndCloses_data() {
        QTest::addColumn<int>("rowIndex");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<int>("mode");
        // The all-devices row hands over a device with an empty address and mode -1, which is how
        // a receiver can tell it from a peer.
        QTest::newRow("all devices") << 0 << QString() << -1;
        QTest::newRow("a peer") << 1 << QStringLiteral("10.0.0.7") << 2;
    }

    void clickHandsOverTheRowAndCloses() {
        QFETCH(int, rowIndex);
        QFETCH(QString, ip);
        QFETCH(int, mode);
        // An empty name: only the address decides that a row is a peer.
        hub->deviceManager.addDevice(peer(QString(), QStringLiteral("10.0.0.7"), 5856));
        QPointer<DeviceSelecter> picker = open(true);
        QListWidget *l = list(picker);
        // The click goes to the viewport because that is where an item view receives the mouse,
        // and visualItemRect() is in viewport coordinates.
        QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, l->visualItemRect(l->item(rowIndex)).center());
        // Comes first: when no pick arrived the test returns here, before picked is dereferenced.
        QCOMPARE(pickCount, 1);
        QCOMPARE(picked->getDevIp(), ip);
        QCOMPARE(picked->getDevMode(), mode);
        QTRY_VERIFY(picker.isNull());
    }

    void copyMenu_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("battery");
        QTest::addColumn<int>("charge");
        QTest::addColumn<QString>("expected");
        QTest::newRow("address") << QStringLiteral("复制IP") << 50 << 0 << QStringLiteral("10.0.0.8");
        QTest::newRow("name") << QStringLiteral("复制名称") << 50 << 0 << QStringLiteral("桌面 <i>pc</i>");
        // Built from the peer's address and its own port, 6001.
        QTest::newRow("web address") << QStringLiteral("复制网页地址") << 50 << 0
                                     << QStringLiteral("http://10.0.0.8:6001");
        QTest::newRow("all, charging")
            << QStringLiteral("复制所有") << 77 << 1
            << QStringLiteral("设备名称: 桌面 <i>pc</i>\n设备电量: 77%\n是否在充电: 是\n"
                              "设备IP: 10.0.0.8\n网页地址: http://10.0.0.8:6001");
        // Unknown values are written as definite ones: level -1 becomes 0% and charge -1 becomes
        // "否".
        QTest::newRow("all, unknown battery")
            << QStringLiteral("复制所有") << -1 << -1
            << QStringLiteral("设备名称: 桌面 <i>pc</i>\n设备电量: 0%\n是否在充电: 否\n"
                              "设备IP: 10.0.0.8\n网页地址: http://10.0.0.8:6001");
    }

    void copyMenu() {
        QFETCH(QString, action);
        QFETCH(int, battery);
        QFETCH(int, charge);
        QFETCH(QString, expected);
        hub->deviceManager.addDevice(
            peer(QStringLiteral("桌面 <i>pc</i>"), QStringLiteral("10.0.0.8"), 6001, 2, battery, charge));
        // A known text, so that a copy left by an earlier data row cannot pass for this one's
        // result.
        QApplication::clipboard()->setText(QStringLiteral("before"));
        QPointer<DeviceSelecter> picker = open(true);
        QListWidget *l = list(picker);
        // The answer is set up before the request, since the clipboard is checked directly after
        // the emit with no wait: the copy must be done by the time the signal returns.
        NextMenu::choose(action);
        emit l->customContextMenuRequested(l->visualItemRect(l->item(1)).center());
        QCOMPARE(QApplication::clipboard()->text(), expected);
        // Copying closes the picker as a click does, but must not count as a pick.
        QCOMPARE(pickCount, 0);
        QTRY_VERIFY(picker.isNull());
    }

    void menuDismissedOrOnTheAllRowDoesNothing() {
        hub->deviceManager.addDevice(peer(QStringLiteral("pc"), QStringLiteral("10.0.0.8"), 6001));
        QApplication::clipboard()->setText(QStringLiteral("before"));
        DeviceSelecter *picker = open(true);
        QListWidget *l = list(picker);
        // An empty text dismisses the menu. Unlike a copy, this must leave the picker open and the
        // clipboard as it was.
        NextMenu::choose(QString());
        emit l->customContextMenuRequested(l->visualItemRect(l->item(1)).center());
        // No menu on the all-devices row: nothing would close a menu opened here.
        emit l->customContextMenuRequested(l->visualItemRect(l->item(0)).center());
        QVERIFY(QApplication::activePopupWidget() == nullptr);
        QVERIFY(picker->isVisible());
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
        closeAndWait(picker);
    }

    void rebuildWhileTheMenuIsOpen() {
        // Kept as a value of its own, since it is needed after the peer has left: once to remove
        // it and once for the expected text.
        const Device gone = peer(QStringLiteral("leaving"), QStringLiteral("10.0.0.9"), 5856, 1, 30, 0);
        hub->deviceManager.addDevice(gone);
        QPointer<DeviceSelecter> picker = open(false);
        QListWidget *l = list(picker);
        QPointer<QWidget> oldRow = row(picker, 0);
        bool rowWasDeleted = false;
        // The peer leaves while the menu is open; the rebuild deletes its row.
        NextMenu::choose(QStringLiteral("复制所有"), [&] {
            hub->deviceManager.removeDevice(gone);
            picker->slotUpdateListUI();
            // Deferred deletions normally wait for the event loop. Sending them here destroys the
            // old row while the menu's handler is still running, which is the case under test.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            rowWasDeleted = oldRow.isNull();
        });
        emit l->customContextMenuRequested(l->visualItemRect(l->item(0)).center());
        // Proves that the row really went away in the meantime; otherwise the next check would
        // pass without testing anything.
        QVERIFY(rowWasDeleted);
        // The copied text has to come from a device held apart from the row, because the row no
        // longer exists when the action is handled.
        QCOMPARE(QApplication::clipboard()->text(), DeviceSelecter::summaryOf(gone));
        QTRY_VERIFY(picker.isNull());
    }

    // Nothing calls slotUpdateListUI() here: the picker has to notice by itself that a peer came
    // or left, within five seconds each time.
    void pollingFollowsTheOnlineCount() {
        hub->deviceManager.addDevice(peer(QStringLiteral("a"), QStringLiteral("10.0.0.21"), 5856));
        DeviceSelecter *picker = open(false);
        QCOMPARE(list(picker)->count(), 1);
        const Device second = peer(QStringLiteral("b"), QStringLiteral("10.0.0.22"), 5856);
        hub->deviceManager.addDevice(second);
        QTRY_COMPARE_WITH_TIMEOUT(list(picker)->count(), 2, 5000);
        hub->deviceManager.removeDevice(second);
        QTRY_COMPARE_WITH_TIMEOUT(list(picker)->count(), 1, 5000);
        closeAndWait(picker);
    }

    void deviceButtonShowsTheChosenName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("buttonText"); // the button draws "&&" as "&"
        QTest::newRow("ampersand") << QStringLiteral("Tom & Jerry") << QStringLiteral("Tom && Jerry");
        // Without the doubling, "A&B" would draw as "AB" and make B a shortcut.
        QTest::newRow("a mnemonic's form") << QStringLiteral("A&B") << QStringLiteral("A&&B");
        QTest::newRow("markup") << QStringLiteral("<b>x</b>") << QStringLiteral("<b>x</b>");
    }

    void deviceButtonShowsTheChosenName() {
        QFETCH(QString, name);
        QFETCH(QString, buttonText);
        hub->deviceManager.addDevice(peer(name, QStringLiteral("10.0.0.30"), 5856));
        // The window is given no hub, yet the picker it opens must list the peer added above.
        QuillmarWindow window;
        window.show();
        auto *button = window.findChild<QPushButton *>(QStringLiteral("select_send_devices"));
        button->click();
        // This picker is a child of the window, unlike those from open(), and must exist as soon
        // as click() returns.
        auto *picker = window.findChild<DeviceSelecter *>();
        QVERIFY(picker != nullptr);
        QListWidget *l = list(picker);
        QCOMPARE(l->count(), 2);
        QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, l->visualItemRect(l->item(1)).center());
        // Only the button's text is escaped; the chosen device keeps the name as it was sent.
        QCOMPARE(window.getChosenDevice().getDevName(), name);
        QCOMPARE(button->text(), buttonText);
        // A peer's name takes no Alt+letter shortcut of the window.
        QVERIFY(QKeySequence::mnemonic(button->text()).isEmpty());
    }
};

// Creates the QApplication that the widgets and the clipboard need, then runs the slots.
QTEST_MAIN(TestDeviceSelecterHub)
#include "deviceselecter_hub.moc"
