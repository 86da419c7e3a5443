/*
 * Each getter calls Platform::powerState() anew and hands back one field.
 */
#include "core/batteryutils.h"

#include "core/platform/platform.h"

int BatteryUtils::getBatteryPercentage() {
    return Platform::powerState().level;
}

int BatteryUtils::getBatteryStatus() {
    return Platform::powerState().onMains;
}
