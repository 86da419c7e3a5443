/*
 * Checks the adapter list and the traffic counter of Platform, first against interfaces built with
 * the ip tool, then against small trees of files placed in a temporary folder. Qt Test runs the
 * slots in the order they are declared, and that order matters: the loopback check needs a
 * namespace with nothing else in it, and later tests use the veth pair qa0 and qa1 that
 * vethWithAddresses creates. State is shared through the kernel, not through members of the class.
 */
#include "core/platform/platform.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Runs inside a network namespace of its own (unshare -n): every interface it
// sees is one this test made. /sys still shows the namespace that mounted it,
// so the interfaces here are not in it; the adapter list must then fall back
// on what the namespace itself reports.
class TestAdaptersNetns : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void onlyLoopback();
    void vethWithAddresses();
    void lowerLayerDown();
    void otherLinkTypesSkipped();
    void trafficWithoutSysfs();
    void placedTree_data();
    void placedTree();
    void trafficFromPlacedTree_data();
    void trafficFromPlacedTree();

private:
    // True only if the command ended by itself with exit code 0.
    static bool ip(const QStringList &args);
    // The result points into the list passed in. With a temporary list it may be tested for null
    // within the same expression, as the polling checks do, but not kept.
    static const Platform::Adapter *find(const std::vector<Platform::Adapter> &list, const QString &name);
    void placeInterface(const QString &root, const QString &name, const QMap<QString, QString> &attributes);
};

bool TestAdaptersNetns::ip(const QStringList &args) {
    QProcess process;
    process.start(QStringLiteral("ip"), args);
    // Also false when the program could not be started at all, for instance because ip is not
    // installed.
    if (!process.waitForFinished(10000))
        return false;
    if (process.exitCode() != 0)
        qWarning("ip %s: %s", qPrintable(args.join(QLatin1Char(' '))),
                 process.readAllStandardError().constData());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

const Platform::Adapter *TestAdaptersNetns::find(const std::vector<Platform::Adapter> &list,
                                                 const QString &name) {
    for (const Platform::Adapter &a : list)
        if (a.name == name)
            return &a;
    return nullptr;
}

void TestAdaptersNetns::initTestCase() {
    // Refuse to run where the machine's own interfaces would be seen.
    QProcess links;
    links.start(QStringLiteral("ip"), {QStringLiteral("-o"), QStringLiteral("link")});
    QVERIFY(links.waitForFinished(10000));
    // With -o each interface takes one line, so the lines count the interfaces. Without trimming,
    // the final newline would add an empty element and a lone lo would count as two.
    const QList<QByteArray> lines = links.readAllStandardOutput().trimmed().split('\n');
    // Empty output still splits into one element, which is why the name is checked too. A failure
    // here makes Qt Test skip the tests that follow.
    QVERIFY2(lines.size() == 1 && lines[0].contains(": lo:"), "run this test in a fresh network namespace");
}

void TestAdaptersNetns::onlyLoopback() {
    QVERIFY(ip({"link", "set", "lo", "up"}));
    const auto adapters = Platform::usableAdapters();
    QVERIFY(adapters);
    QVERIFY(adapters->empty());
}

void TestAdaptersNetns::vethWithAddresses() {
    QVERIFY(ip({"link", "add", "qa0", "type", "veth", "peer", "name", "qa1"}));
    QVERIFY(ip({"addr", "add", "10.213.77.5/24", "dev", "qa0"}));
    QVERIFY(ip({"addr", "add", "10.213.78.9/16", "dev", "qa0"}));
    QVERIFY(ip({"link", "set", "qa0", "up"}));
    QVERIFY(ip({"link", "set", "qa1", "up"}));
    // The carrier comes up shortly after both ends are up.
    QTRY_VERIFY_WITH_TIMEOUT(find(Platform::usableAdapters().value(), QStringLiteral("qa0")), 5000);

    const auto adapters = Platform::usableAdapters();
    QVERIFY(adapters);
    QCOMPARE(adapters->size(), size_t(1)); // qa1 has no IPv4 address, lo is skipped
    const Platform::Adapter &qa0 = adapters->front();
    QCOMPARE(qa0.name, QStringLiteral("qa0"));
    QCOMPARE(qa0.addresses.size(), size_t(2));
    QCOMPARE(qa0.addresses[0].ip, QStringLiteral("10.213.77.5"));
    QCOMPARE(qa0.addresses[0].netmask, QStringLiteral("255.255.255.0"));
    QCOMPARE(qa0.addresses[1].ip, QStringLiteral("10.213.78.9"));
    QCOMPARE(qa0.addresses[1].netmask, QStringLiteral("255.255.0.0"));
}

void TestAdaptersNetns::lowerLayerDown() {
    // With an address qa1 gets listed too, so its later absence must come from its link state.
    QVERIFY(ip({"addr", "add", "10.213.79.1/24", "dev", "qa1"}));
    QTRY_VERIFY_WITH_TIMEOUT(find(Platform::usableAdapters().value(), QStringLiteral("qa1")), 5000);
    // Taking one end down leaves the other without a carrier.
    QVERIFY(ip({"link", "set", "qa1", "down"}));
    QTRY_VERIFY_WITH_TIMEOUT(!find(Platform::usableAdapters().value(), QStringLiteral("qa0")), 5000);
    QVERIFY(!find(Platform::usableAdapters().value(), QStringLiteral("qa1")));
    QVERIFY(ip({"link", "set", "qa1", "up"}));
    QTRY_VERIFY_WITH_TIMEOUT(find(Platform::usableAdapters().value(), QStringLiteral("qa0")), 5000);
}

void TestAdaptersNetns::otherLinkTypesSkipped() {
    // A point-to-point tunnel is not Ethernet or Wi-Fi, however connected.
    if (!ip({"tuntap", "add", "dev", "qt0", "mode", "tun"}))
        QSKIP("no tun device here");
    QVERIFY(ip({"addr", "add", "10.213.80.1/24", "dev", "qt0"}));
    QVERIFY(ip({"link", "set", "qt0", "up"}));
    QVERIFY(!find(Platform::usableAdapters().value(), QStringLiteral("qt0")));
    QVERIFY(ip({"link", "del", "qt0"}));
}

void TestAdaptersNetns::trafficWithoutSysfs() {
    // The value depends on what the kernel has sent so far, so its presence is all that is
    // checked.
    QVERIFY(Platform::adapterTraffic(QStringLiteral("qa0")).has_value());
    QVERIFY(!Platform::adapterTraffic(QStringLiteral("nosuch0")).has_value());
}

void TestAdaptersNetns::placeInterface(const QString &root, const QString &name,
                                       const QMap<QString, QString> &attributes) {
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        // A key may contain a slash: "statistics/rx_bytes" for qa0 ends up as
        // qa0/statistics/rx_bytes under the root, and mkpath creates the folders between.
        const QString path = root + QLatin1Char('/') + name + QLatin1Char('/') + it.key();
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The newline imitates sysfs, whose attribute files end in one. The file is closed at the
        // end of each turn, before the tested call reads it.
        file.write(it.value().toUtf8() + "\n");
    }
}

// An empty type means that no type file is placed. The live qa0 is up when these rows run, so a
// false result comes from the placed files.
void TestAdaptersNetns::placedTree_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("operstate");
    QTest::addColumn<bool>("listed");
    QTest::newRow("ethernet up") << "1"
                                 << "up" << true;
    QTest::newRow("unknown while running") << "1"
                                           << "unknown" << true;
    QTest::newRow("down") << "1"
                          << "down" << false;
    QTest::newRow("dormant") << "1"
                             << "dormant" << false;
    QTest::newRow("other link type") << "772"
                                     << "up" << false;
    QTest::newRow("no type") << ""
                             << "up" << false;
}

void TestAdaptersNetns::placedTree() {
    QFETCH(QString, type);
    QFETCH(QString, operstate);
    QFETCH(bool, listed);
    QTemporaryDir root;
    QMap<QString, QString> attributes{{"ifindex", "7"}, {"operstate", operstate}};
    if (!type.isEmpty())
        attributes.insert(QStringLiteral("type"), type);
    // The files hold no address, so the name is that of the live veth end, which got two in
    // vethWithAddresses.
    placeInterface(root.path(), QStringLiteral("qa0"), attributes);
    const auto adapters = Platform::usableAdapters(root.path());
    QVERIFY(adapters);
    QCOMPARE(find(*adapters, QStringLiteral("qa0")) != nullptr, listed);
}

// The expected traffic is rx plus tx modulo 4294967296. In the second row 4294967300 becomes 4,
// and 4 + 4294967295 = 4294967299 becomes 3.
void TestAdaptersNetns::trafficFromPlacedTree_data() {
    QTest::addColumn<QString>("rx");
    QTest::addColumn<QString>("tx");
    QTest::addColumn<qint64>("traffic"); // -1: unreadable
    QTest::newRow("small") << "1000"
                           << "234" << qint64(1234);
    // Each counter is cut to 32 bits, and so is their sum.
    QTest::newRow("counters past 32 bits") << "4294967300"
                                           << "4294967295" << qint64(3);
    // Both counters fit in 32 bits, but 4294967290 + 10 = 4294967300 leaves 4.
    QTest::newRow("sum wraps") << "4294967290"
                               << "10" << qint64(4);
    QTest::newRow("not a number") << "lots"
                                  << "1" << qint64(-1);
    // An empty rx places no file. As tx is readable here and in the row above, one bad counter has
    // to spoil the whole result.
    QTest::newRow("missing") << ""
                             << "1" << qint64(-1);
}

void TestAdaptersNetns::trafficFromPlacedTree() {
    QFETCH(QString, rx);
    QFETCH(QString, tx);
    QFETCH(qint64, traffic);
    QTemporaryDir root;
    QMap<QString, QString> attributes{{"ifindex", "7"}, {"statistics/tx_bytes", tx}};
    if (!rx.isEmpty())
        attributes.insert(QStringLiteral("statistics/rx_bytes"), rx);
    placeInterface(root.path(), QStringLiteral("qa0"), attributes);
    const std::optional<quint32> result = Platform::adapterTraffic(QStringLiteral("qa0"), root.path());
    if (traffic < 0) {
        QVERIFY(!result);
    } else {
        QVERIFY(result);
        QCOMPARE(qint64(*result), traffic);
    }
}

QTEST_GUILESS_MAIN(TestAdaptersNetns)
#include "adapters_netns.moc"
