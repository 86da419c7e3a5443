#pragma once

class BatteryUtils {
public:
    BatteryUtils() = delete;

    // 0 to 100, or -1 without a battery or when it cannot be read.
    static int getBatteryPercentage();
    // 1 on mains power, 0 on battery, -1 when it cannot be told.
    static int getBatteryStatus();
};
