/*
 * Checks how battery level and mains state are derived from a directory tree of power supplies.
 * Each data row describes its supplies as nested maps, powerState() writes them out as one
 * directory per supply with one file per attribute, and the result of Platform::powerState() for
 * that root is compared with the row. A level of -1 stands for no usable battery, and onMains is 1
 * or 0.
 */
#include "core/platform/platform.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Each case builds a power_supply tree of its own; the machine's is never read.
class TestBattery : public QObject {
    Q_OBJECT
private slots:
    void powerState_data();
    void powerState();
    void missingTree();
};

namespace {

using Supply = QMap<QString, QString>; // attribute -> content

// A failed QVERIFY returns from this helper alone: the test is marked as failed, but its caller
// carries on.
void placeSupply(const QString &root, const QString &name, const Supply &attributes) {
    QVERIFY(QDir().mkpath(root + QLatin1Char('/') + name));
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        QFile file(root + QLatin1Char('/') + name + QLatin1Char('/') + it.key());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The values end in a newline, as the kernel's attribute files do, so the reader has to
        // strip it.
        file.write(it.value().toUtf8() + "\n");
    }
}

const Supply ac(bool online) {
    return {{QStringLiteral("type"), QStringLiteral("Mains")},
            {QStringLiteral("online"), online ? "1" : "0"}};
}

Supply battery(int capacity, const QString &status) {
    return {{QStringLiteral("type"), QStringLiteral("Battery")},
            {QStringLiteral("capacity"), QString::number(capacity)},
            {QStringLiteral("status"), status}};
}

} // namespace

// QTest stores column values in QVariant, which needs the map types declared as metatypes.
Q_DECLARE_METATYPE(Supply)
using Supplies = QMap<QString, Supply>;
// The alias keeps the comma of QMap's template arguments out of the macro, which would take it for
// an argument separator.
Q_DECLARE_METATYPE(Supplies)

void TestBattery::powerState_data() {
    QTest::addColumn<Supplies>("supplies");
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("onMains");

    QTest::newRow("desktop without supplies") << Supplies{} << -1 << 1;
    QTest::newRow("desktop with an adapter only") << Supplies{{"AC", ac(true)}} << -1 << 1;
    QTest::newRow("laptop on mains") << Supplies{{"AC", ac(true)}, {"BAT0", battery(80, "Charging")}} << 80
                                     << 1;
    QTest::newRow("laptop on battery")
        << Supplies{{"AC", ac(false)}, {"BAT0", battery(42, "Discharging")}} << 42 << 0;
    QTest::newRow("USB-C supply online")
        << Supplies{{"ucsi-source-psy-1", {{"type", "USB"}, {"online", "1"}}},
                    {"BAT1", battery(55, "Charging")}}
        << 55 << 1;
    // One online supply outweighs an offline one, even when the offline one is listed first.
    QTest::newRow("any online adapter counts") << Supplies{{"AC", ac(false)},
                                                           {"USB0", {{"type", "USB"}, {"online", "1"}}},
                                                           {"BAT0", battery(10, "Full")}}
                                               << 10 << 1;
    // Without an adapter entry the battery's status decides: Discharging means 0, while Full in
    // the next row means 1.
    QTest::newRow("no adapter listed, discharging")
        << Supplies{{"BAT0", battery(30, "Discharging")}} << 30 << 0;
    QTest::newRow("no adapter listed, full") << Supplies{{"BAT0", battery(100, "Full")}} << 100 << 1;
    // (50 + 81) / 2 is 65.5 and is expected as 66; integer division would give 65.
    QTest::newRow("two batteries averaged")
        << Supplies{{"AC", ac(true)}, {"BAT0", battery(50, "Charging")}, {"BAT1", battery(81, "Charging")}}
        << 66 << 1;
    // The scope Device excludes this battery. Nothing else is left, so the result is that of a
    // desktop, not level 5.
    QTest::newRow("a mouse's battery is not the machine's")
        << Supplies{{"hidpp_battery_0", {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "5"}}}} << -1
        << 1;
    QTest::newRow("unreadable capacity is skipped")
        << Supplies{{"AC", ac(true)}, {"BAT0", {{"type", "Battery"}, {"capacity", "lots"}}}} << -1 << 1;
    QTest::newRow("capacity out of range is skipped")
        << Supplies{{"AC", ac(true)}, {"BAT0", {{"type", "Battery"}, {"capacity", "250"}}}} << -1 << 1;
    // If this entry were taken for an adapter, its online value of 0 would turn onMains to 0.
    QTest::newRow("entry without type ignored") << Supplies{{"odd", {{"online", "0"}}}} << -1 << 1;
}

void TestBattery::powerState() {
    QFETCH(Supplies, supplies);
    QFETCH(int, level);
    QFETCH(int, onMains);
    QTemporaryDir root;
    for (auto it = supplies.cbegin(); it != supplies.cend(); ++it)
        placeSupply(root.path(), it.key(), it.value());
    const Platform::PowerState state = Platform::powerState(root.path());
    QCOMPARE(state.level, level);
    QCOMPARE(state.onMains, onMains);
}

void TestBattery::missingTree() {
    QTemporaryDir root;
    // The path is named but never created, and must give the same answer as an empty tree.
    const Platform::PowerState state = Platform::powerState(root.filePath(QStringLiteral("absent")));
    QCOMPARE(state.level, -1);
    QCOMPARE(state.onMains, 1);
}

QTEST_GUILESS_MAIN(TestBattery)
#include "tst_battery.moc"
