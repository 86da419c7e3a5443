/*
 * Holds what is known of one endpoint as plain fields behind getters and setters that check
 * nothing. There is no lock, so threads should each work on their own copy rather than share one
 * object. toJsonObject() is the one method that combines fields, and it reads whatever was set
 * last.
 */
#pragma once

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

// One network endpoint: one of this machine's own IPv4 interfaces or a peer
// heard on the network. A plain value, copied freely between threads.
class Device {
public:
    Device() = default;

    // The string getters return references into this object, so take a copy if the text must
    // outlive the device or a later setter call.
    const QString &getDevName() const { return devName; }
    void setDevName(const QString &value) { devName = value; }
    const QString &getDevIp() const { return devIp; }
    void setDevIp(const QString &value) { devIp = value; }
    const QString &getDevNetMask() const { return devNetMask; }
    void setDevNetMask(const QString &value) { devNetMask = value; }
    const QString &getDevBrotIp() const { return devBrotIp; }
    void setDevBrotIp(const QString &value) { devBrotIp = value; }
    qint32 getDevPort() const { return devPort; }
    void setDevPort(qint32 value) { devPort = value; }
    qint32 getDevMode() const { return devMode; }
    void setDevMode(qint32 value) { devMode = value; }
    qint64 getSetTime() const { return setTime; }
    void setSetTime(qint64 value) { setTime = value; }
    const QString &getUniqueUUid() const { return uniqueUUid; }
    void setUniqueUUid(const QString &value) { uniqueUUid = value; }
    qint64 getTraffic() const { return traffic; }
    void setTraffic(qint64 value) { traffic = value; }
    qint32 getDataVersion() const { return dataVersion; }
    void setDataVersion(qint32 value) { dataVersion = value; }
    qint32 getBatteryLevel() const { return batteryLevel; }
    void setBatteryLevel(qint32 value) { batteryLevel = value; }
    qint8 getChargeStatus() const { return chargeStatus; }
    void setChargeStatus(qint8 value) { chargeStatus = value; }

    // The handshake form: ten members; setTime and traffic stay local.
    QJsonObject toJsonObject() const;

    // Device kinds in devMode.
    static constexpr qint32 modePhone = 1;
    static constexpr qint32 modeComputer = 2;

private:
    QString devName;
    QString devIp;
    QString devNetMask;
    QString devBrotIp;
    qint32 devPort = 0;
    // 0 until set, which matches neither modePhone nor modeComputer.
    qint32 devMode = 0;
    qint64 setTime = 0;
    QString uniqueUUid;
    qint64 traffic = 0;
    qint32 dataVersion = 0;
    // Starts at -1 so that an unset level differs from a battery at 0.
    qint32 batteryLevel = -1;
    // Signed on purpose: -1 has to survive as a negative number until toJsonObject() widens it.
    qint8 chargeStatus = -1;
};
