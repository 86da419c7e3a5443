/*
 * Checks the starting values of a Device, the JSON object it builds and the independence of its
 * copies. The JSON tests call toJsonObject() and look values up by key, so a renamed key fails
 * here just as a wrong value does. Set time and traffic are held by the Device but stay out of the
 * JSON. Each test builds its own Device and shares no state with the others, so their order does
 * not matter.
 */
#include "core/device.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

class TestDevice : public QObject {
    Q_OBJECT

private slots:
    void newDeviceDefaults();
    void defaultJson();
    void jsonRoundTrip();
    void jsonLeavesLocalFieldsOut();
    void chargeStatusKeepsSign_data();
    void chargeStatusKeepsSign();
    void copiesAreIndependent();
};

void TestDevice::newDeviceDefaults() {
    const Device device;
    QVERIFY(device.getDevName().isEmpty());
    QVERIFY(device.getDevIp().isEmpty());
    QVERIFY(device.getDevNetMask().isEmpty());
    QVERIFY(device.getDevBrotIp().isEmpty());
    QVERIFY(device.getUniqueUUid().isEmpty());
    QCOMPARE(device.getDevPort(), 0);
    QCOMPARE(device.getDevMode(), 0);
    QCOMPARE(device.getSetTime(), qint64(0));
    QCOMPARE(device.getTraffic(), qint64(0));
    QCOMPARE(device.getDataVersion(), 0);
    // Battery level and charge status start at -1, which keeps an unset value apart from 0. For
    // the charge status, 0 already stands for a device on battery.
    QCOMPARE(device.getBatteryLevel(), -1);
    QCOMPARE(device.getChargeStatus(), qint8(-1));
}

void TestDevice::defaultJson() {
    const QJsonObject json = Device().toJsonObject();
    // The ten keys are five strings, three numbers that start at 0 and two that start at -1.
    // Adding a key to the JSON means raising this count in every test that checks it.
    QCOMPARE(json.size(), 10);
    for (const char *key : {"devName", "devIp", "devNetMask", "devBrotIp", "uniqueUUid"}) {
        // The type is checked first because toString() on a missing key also gives an empty
        // string, so the value alone would not prove that the key is there.
        QVERIFY2(json.value(QLatin1String(key)).isString(), key);
        QCOMPARE(json.value(QLatin1String(key)).toString(), QString());
    }
    for (const char *key : {"devPort", "devMode", "dataVersion"}) {
        QVERIFY2(json.value(QLatin1String(key)).isDouble(), key);
        QCOMPARE(json.value(QLatin1String(key)).toInt(), 0);
    }
    // A missing key would read as 0 here, so -1 proves by itself that the key was written.
    QCOMPARE(json.value(QLatin1String("batteryLevel")).toInt(), -1);
    QCOMPARE(json.value(QLatin1String("chargeStatus")).toInt(), -1);
}

void TestDevice::jsonRoundTrip() {
    Device device;
    device.setDevName(QStringLiteral("书房电脑"));
    device.setDevIp(QStringLiteral("192.168.1.5"));
    device.setDevNetMask(QStringLiteral("255.255.255.0"));
    device.setDevBrotIp(QStringLiteral("192.168.1.255"));
    device.setDevPort(5856);
    device.setDevMode(Device::modeComputer);
    device.setUniqueUUid(QStringLiteral("0123456789abcdef0123456789abcdef"));
    device.setDataVersion(4);
    device.setBatteryLevel(87);
    device.setChargeStatus(1);

    // Through the compact text that the handshake puts on the wire.
    const QByteArray wire = QJsonDocument(device.toJsonObject()).toJson(QJsonDocument::Compact);
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(wire, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonObject json = parsed.object();
    QCOMPARE(json.size(), 10);
    QCOMPARE(json.value(QLatin1String("devName")).toString(), device.getDevName());
    QCOMPARE(json.value(QLatin1String("devIp")).toString(), device.getDevIp());
    QCOMPARE(json.value(QLatin1String("devNetMask")).toString(), device.getDevNetMask());
    QCOMPARE(json.value(QLatin1String("devBrotIp")).toString(), device.getDevBrotIp());
    // Each number set above is nonzero, so the 0 that toInt() gives for a missing key cannot pass
    // for a match.
    QCOMPARE(json.value(QLatin1String("devPort")).toInt(), 5856);
    QCOMPARE(json.value(QLatin1String("devMode")).toInt(), 2);
    QCOMPARE(json.value(QLatin1String("uniqueUUid")).toString(), device.getUniqueUUid());
    QCOMPARE(json.value(QLatin1String("dataVersion")).toInt(), 4);
    QCOMPARE(json.value(QLatin1String("batteryLevel")).toInt(), 87);
    QCOMPARE(json.value(QLatin1String("chargeStatus")).toInt(), 1);
}

void TestDevice::jsonLeavesLocalFieldsOut() {
    Device device;
    device.setSetTime(1700000000000);
    device.setTraffic(123456789);
    const QJsonObject json = device.toJsonObject();
    // Both fields hold nonzero values here, so the count of ten shows they are left out even when
    // set.
    QCOMPARE(json.size(), 10);
    QVERIFY(!json.contains(QLatin1String("setTime")));
    QVERIFY(!json.contains(QLatin1String("traffic")));
}

void TestDevice::chargeStatusKeepsSign_data() {
    QTest::addColumn<int>("status");
    QTest::newRow("not reported") << -1;
    QTest::newRow("on battery") << 0;
    QTest::newRow("on mains") << 1;
}

void TestDevice::chargeStatusKeepsSign() {
    QFETCH(int, status);
    Device device;
    // The status passes through a signed 8-bit value. If -1 were widened as unsigned on its way to
    // JSON, it would arrive as 255.
    device.setChargeStatus(static_cast<qint8>(status));
    QCOMPARE(device.toJsonObject().value(QLatin1String("chargeStatus")).toInt(), status);
}

void TestDevice::copiesAreIndependent() {
    Device original;
    original.setDevIp(QStringLiteral("10.0.0.1"));
    original.setSetTime(5);
    Device copy = original;
    copy.setDevIp(QStringLiteral("10.0.0.2"));
    copy.setSetTime(6);
    QCOMPARE(original.getDevIp(), QStringLiteral("10.0.0.1"));
    QCOMPARE(original.getSetTime(), qint64(5));
    QCOMPARE(copy.getDevIp(), QStringLiteral("10.0.0.2"));
}

QTEST_GUILESS_MAIN(TestDevice)
#include "tst_device.moc"
