/*
 * Fills one picker row from a Device. The constructor creates the labels and their layout once,
 * and setDevice() can then be called repeatedly to refill them. For a device with a battery,
 * batteryLook() turns level and charging state into a picture and a base colour, which
 * percentStyle() adapts to the row colours of the current style sheet. The sheet is read during
 * setDevice(), so the shade reflects the theme at that moment.
 */
#include "app/deviceitem.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include "app/themedicon.h"
#include "core/colourcontrast.h"
#include "core/config.h"
#include "core/mutils.h"

namespace {
constexpr int iconSide = 32;
constexpr int batterySide = 20;
constexpr int batteryWidth = 15;
constexpr int percentWidth = 35;
constexpr int percentPointSize = 8;

const QColor green(QStringLiteral("#00bd0d"));

// The percentage in its colour, in the shade of it that reads on the picker's
// rows, plain and selected (the level colours are too light for a white list).
QString percentStyle(const QColor &colour) {
    const QString &sheet = Config::instance()->styleSheet;
    const QColor row = mUtils::parseColorFromStyleSheet(sheet, QStringLiteral("QListWidget"),
                                                        QStringLiteral("background-color"));
    const QColor selected = mUtils::parseColorFromStyleSheet(
        sheet, QStringLiteral("QListWidget::item:selected"), QStringLiteral("background-color"));
    // The inner call fits the colour to the plain row and the outer one fits that result to the
    // selected row, so the selected row has the last word.
    const QColor shade = ColourContrast::readableOn(ColourContrast::readableOn(colour, row), selected);
    return QStringLiteral("QLabel { color : %1; }").arg(shade.name());
}

// Names and addresses come from the network: never read them as HTML.
QLabel *plainLabel(QWidget *parent, const char *name) {
    // The parent owns the label; the object name lets a style sheet or a lookup address it.
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}
} // namespace

DeviceItem::DeviceItem(QWidget *parent)
    : QWidget(parent), nameLabel(plainLabel(this, "nameLabel")),
      addressLabel(plainLabel(this, "addressLabel")), iconLabel(plainLabel(this, "iconLabel")),
      batteryLabel(plainLabel(this, "batteryLabel")), percentLabel(plainLabel(this, "percentLabel")) {
    // A new child widget is 30 pixels high until a layout sizes it.
    const int rowHeight = height();
    // The height is fixed here, before the layout has sized the row, so later changes of the row's
    // height do not reach these two labels.
    batteryLabel->setFixedSize(batteryWidth, rowHeight);
    percentLabel->setFixedSize(percentWidth, rowHeight);
    QFont font = percentLabel->font();
    font.setPointSize(percentPointSize);
    percentLabel->setFont(font);
    // Fixed policies leave the spare width of the row to the name and address texts.
    for (QLabel *label : {iconLabel, batteryLabel, percentLabel})
        label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    auto *texts = new QVBoxLayout();
    texts->addWidget(nameLabel);
    texts->addWidget(addressLabel);
    auto *row = new QHBoxLayout(this);
    row->addWidget(iconLabel);
    row->addLayout(texts);
    row->addWidget(batteryLabel);
    row->addWidget(percentLabel);
}

// Charging wins over the level: level 5 with status 1 gives the green charging picture, not the
// red one. Otherwise the tests run downwards and each relies on the earlier ones having failed.
// Level 60 fails "> 60" but passes ">= 41", so it gets battery2; level 10 fails them all and gets
// battery0.
DeviceItem::BatteryLook DeviceItem::batteryLook(int level, int chargeStatus) {
    if (chargeStatus == 1)
        return {QStringLiteral(":/img/ic_charging.png"), green};
    if (level >= 81 && level <= 100)
        return {QStringLiteral(":/img/ic_battery4.png"), green};
    if (level > 60)
        return {QStringLiteral(":/img/ic_battery3.png"), green};
    if (level >= 41)
        return {QStringLiteral(":/img/ic_battery2.png"), QColor(QStringLiteral("#65a30d"))};
    if (level >= 11)
        return {QStringLiteral(":/img/ic_battery1.png"), QColor(QStringLiteral("#eab308"))};
    return {QStringLiteral(":/img/ic_battery0.png"), QColor(QStringLiteral("#dc2626"))};
}

void DeviceItem::setDevice(const Device &value) {
    // The row keeps its own copy, so getDevice() does not depend on the hub's list, which may
    // change or vanish while the row is shown.
    device = value;
    nameLabel->setText(device.getDevName() + QStringLiteral(" (V") +
                       QString::number(device.getDataVersion()) + QStringLiteral(")"));
    addressLabel->setText(device.getDevIp());
    // The picker's "all devices" row has no address; hiding the label leaves no blank line under
    // its name.
    addressLabel->setVisible(!device.getDevIp().isEmpty());
    percentLabel->setText(QString::number(device.getBatteryLevel()) + QStringLiteral("%"));

    // Any mode other than phone or computer keeps this picture, for example the -1 that the picker
    // gives its "all devices" row.
    QString icon = QStringLiteral(":/img/ic_launcher_32.png");
    if (device.getDevMode() == Device::modePhone)
        icon = QStringLiteral(":/img/ic_phone.png");
    else if (device.getDevMode() == Device::modeComputer)
        icon = QStringLiteral(":/img/ic_win.png");
    iconLabel->setPixmap(ThemedIcon::picture(icon, iconSide));

    // A level of zero or below counts as no battery and hides both labels. They are shown again if
    // a later call brings a positive level.
    const bool hasBattery = device.getBatteryLevel() > 0;
    batteryLabel->setVisible(hasBattery);
    percentLabel->setVisible(hasBattery);
    if (hasBattery) {
        const BatteryLook look = batteryLook(device.getBatteryLevel(), device.getChargeStatus());
        batteryLabel->setPixmap(ThemedIcon::picture(look.picture, batterySide));
        percentLabel->setStyleSheet(percentStyle(look.colour));
    }
}
