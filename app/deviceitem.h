#pragma once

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

    // The battery picture and the percent colour of a level and charging state.
    struct BatteryLook {
        QString picture;
        QString style;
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
