/*
 * Stores a device record as eight consecutive fields and reads such a block back into a Device.
 * The fields carry no tags, so both functions must keep the same order and types. The writer takes
 * the id from its caller, because the record alone does not decide which form is sent.
 */
#include "protocol/senderidentity.h"

#include <QStringList>

#include <memory>

#include "core/datadec.h"
#include "core/dataenc.h"
#include "core/device.h"
#include "core/timetools.h"

namespace {
// The data version field of the block.
constexpr int identityDataVersion = 3;

} // namespace

void SenderIdentity::write(const Device &local, const QString &deviceId, DataEnc &enc) {
    enc.putInt(local.getDevPort())
        .putString(local.getDevIp())
        .putString(local.getDevName())
        .putInt(local.getDevMode())
        .putString(deviceId)
        .putInt(identityDataVersion)
        .putInt(local.getBatteryLevel())
        .putByte(local.getChargeStatus());
}

Device SenderIdentity::read(DataDec &dec, bool splitId) {
    Device device;
    device.setDevPort(dec.getInt());
    device.setDevIp(dec.getText());
    device.setDevName(dec.getText());
    device.setDevMode(dec.getInt());
    const QString idField = dec.getText();
    const int dataVersionField = dec.getInt();
    device.setBatteryLevel(dec.getInt());
    device.setChargeStatus(static_cast<qint8>(dec.getByte()));
    // With splitId, "ab12-4" gives the id "ab12" and version 4, and the field's own version 3 is
    // dropped; "ab12-x" gives version 0. An id without "-" takes the version field.
    if (splitId && idField.contains(QLatin1Char('-'))) {
        const QStringList parts = idField.split(QLatin1Char('-'));
        bool ok = false;
        const int version = parts.value(1).toInt(&ok);
        device.setUniqueUUid(parts.value(0));
        device.setDataVersion(ok ? version : 0);
    } else {
        device.setUniqueUUid(idField);
        device.setDataVersion(dataVersionField);
    }
    device.setDevNetMask(QString());
    device.setSetTime(TimeTools::getCurrentTime());
    return device;
}
