/*
 * Builds the handshake JSON from the fields as they stand, unchecked, so a default Device gives
 * empty strings, zeros, and -1 for battery and charge.
 */
#include "core/device.h"

QJsonObject Device::toJsonObject() const {
    QJsonObject object;
    // The keys are what the peer looks up; renaming a field must not change them.
    object.insert(QStringLiteral("devName"), devName);
    object.insert(QStringLiteral("devIp"), devIp);
    object.insert(QStringLiteral("devNetMask"), devNetMask);
    object.insert(QStringLiteral("devBrotIp"), devBrotIp);
    object.insert(QStringLiteral("devPort"), devPort);
    object.insert(QStringLiteral("devMode"), devMode);
    object.insert(QStringLiteral("dataVersion"), dataVersion);
    object.insert(QStringLiteral("uniqueUUid"), uniqueUUid);
    object.insert(QStringLiteral("batteryLevel"), batteryLevel);
    // Widened so that "not reported" travels as -1, not as 255.
    object.insert(QStringLiteral("chargeStatus"), static_cast<int>(chargeStatus));
    return object;
}
