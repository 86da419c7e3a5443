#pragma once

#include <QColor>
#include <QWidget>

#include "core/device.h"

class QLabel;

// One row of the device picker: kind icon, name with data version, address,
// battery picture and percentage.
class DeviceItem : public QWidget {
    Q_OBJECT

public:
    explicit DeviceItem(QWidget *parent);

    void setDevice(const Device &device);
    Device getDevice() const { return device; }

    // The battery picture and the percent colour of a level and charging state
    // (shown in the shade of it that reads on the picker's rows).
    struct BatteryLook {
        QString picture;
        QColor colour;
    };
    static BatteryLook batteryLook(int level, int chargeStatus);

private:
    Device device;
    QLabel *nameLabel;
    QLabel *addressLabel;
    QLabel *iconLabel;
    QLabel *batteryLabel;
    QLabel *percentLabel;
};
