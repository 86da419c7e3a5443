// Runs inside a network and mount namespace of its own (ctest wraps it in
// `unshare -n -m`): it adds interfaces and remounts /sys, which must never
// touch the machine's own network.
#include "core/batteryutils.h"
#include "core/config.h"
#include "core/networldutils.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QMutexLocker>
#include <QProcess>
#include <QThread>
#include <QUdpSocket>
#include <QtTest>

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

// The wrapper execs this program, so the parent (ctest) is in the machine's own
// namespaces.
bool sharesNamespaceWithParent(const char *kind) {
    // Two processes share a namespace exactly when these /proc entries lead to the same inode on
    // the same device, so both numbers are compared below.
    struct stat own {};
    struct stat parent {};
    const QByteArray self = QByteArray("/proc/self/ns/") + kind;
    const QByteArray other = QByteArray("/proc/") + QByteArray::number(getppid()) + "/ns/" + kind;
    if (stat(self.constData(), &own) != 0 || stat(other.constData(), &parent) != 0) {
        return true; // cannot tell: treat as not isolated
    }
    return own.st_ino == parent.st_ino && own.st_dev == parent.st_dev;
}

// A fresh network namespace holds the loopback interface and nothing else.
bool onlyLoopback() {
    QFile file(QStringLiteral("/proc/self/net/dev"));
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    // The kernel prints two header lines and then one line per interface, so loopback alone makes
    // three. Trimming first removes the final newline, which would otherwise add an empty fourth
    // element; the interface line is trimmed too because names are padded on the left.
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    return lines.size() == 3 && lines.at(2).trimmed().startsWith("lo:");
}

// Runs the ip tool to its end and reports success only for a normal exit with code 0. A tool that
// cannot be started or takes over ten seconds also gives false, with its error output in the log.
bool ip(const QStringList &arguments) {
    QProcess process;
    process.start(QStringLiteral("ip"), arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning() << "ip" << arguments << process.readAllStandardError();
        return false;
    }
    return true;
}

QString operstate(const QString &name) {
    QFile file(QStringLiteral("/sys/class/net/%1/operstate").arg(name));
    // A missing interface gives an empty string, which waitUntilUp() treats like any other state
    // that is not "up".
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed() : QString();
}

// The kernel updates the state some time after the ip command returns, so this polls up to 100
// times with 50 ms between tries, about five seconds in all, before giving up.
bool waitUntilUp(const QString &name) {
    for (int i = 0; i < 100; ++i) {
        if (operstate(name) == QLatin1String("up")) {
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

struct Entry {
    QString ip;
    QString netmask;
    QString broadcast;
};

// A tun device stays without carrier until a process attaches to it.
class TunDevice {
public:
    explicit TunDevice(const char *name) {
        fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        struct ifreq request {};
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        // The request starts zeroed and at most IFNAMSIZ - 1 bytes are copied, so the name stays
        // terminated even if it is cut short.
        std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
        if (::ioctl(fd, TUNSETIFF, &request) != 0) {
            ::close(fd);
            // Resetting the descriptor makes isOpen() false and keeps the destructor from closing
            // the same number again.
            fd = -1;
        }
    }
    ~TunDevice() {
        // The device is not made persistent, so it vanishes once this descriptor is closed.
        if (fd >= 0) {
            ::close(fd);
        }
    }
    TunDevice(const TunDevice &) = delete;
    TunDevice &operator=(const TunDevice &) = delete;
    bool isOpen() const { return fd >= 0; }

private:
    int fd = -1;
};

} // namespace

class TestNetWorldUtilsNetns : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void otherAdapterKindsYieldNothing();
    void listsExactlyTheConnectedEthernetAddresses();

private:
    // Held by the test object and not by one test function, so the tun device is still attached
    // and up when the Ethernet addresses are listed, and must be left out there too.
    std::unique_ptr<TunDevice> tun;
};

void TestNetWorldUtilsNetns::initTestCase() {
    // This check has to come before the mount and every ip command, since those would otherwise
    // change the machine's own setup.
    if (sharesNamespaceWithParent("net") || sharesNamespaceWithParent("mnt") || !onlyLoopback()) {
        QFAIL("not inside network and mount namespaces of its own; run through `unshare -n -m`");
    }
    // /sys shows the network namespace of whoever mounted it; this mount stays
    // inside the private mount namespace.
    QVERIFY2(::mount("sysfs", "/sys", "sysfs", 0, nullptr) == 0, std::strerror(errno));
    // Proves that the new mount shows this namespace: only lo may be there before the tests add
    // links.
    QVERIFY(QDir(QStringLiteral("/sys/class/net")).entryList(QDir::Dirs | QDir::NoDotAndDotDot) ==
            QStringList{QStringLiteral("lo")});
    // Quiet links: no IPv6 chatter in the byte counters.
    for (const char *path :
         {"/proc/sys/net/ipv6/conf/all/disable_ipv6", "/proc/sys/net/ipv6/conf/default/disable_ipv6"}) {
        QFile file(QString::fromLatin1(path));
        // On a kernel without IPv6 these entries do not exist; there is then nothing to turn off,
        // so a failed open is passed over.
        if (file.open(QIODevice::WriteOnly)) {
            file.write("1\n");
        }
    }

    Config *config = Config::instance();
    // The configuration is shared, so its fields are written under its mutex. The name and port
    // set here are expected again in each listed device.
    QMutexLocker lock(&config->mutex);
    config->userName = QStringLiteral("书房电脑");
    config->tcpPort = 6123;
}

// Qt Test runs the slots in the order of their declaration, so this runs while no connected
// Ethernet link exists yet. What it adds stays in place for the next test.
void TestNetWorldUtilsNetns::otherAdapterKindsYieldNothing() {
    QVERIFY(ip({"link", "set", "lo", "up"}));
    tun = std::make_unique<TunDevice>("qrtun");
    if (tun->isOpen()) {
        QVERIFY(ip({"addr", "add", "10.250.0.1/24", "dev", "qrtun"}));
        QVERIFY(ip({"link", "set", "qrtun", "up"}));
    } else {
        qInfo("no /dev/net/tun here: only the loopback adapter is checked");
    }
    // A veth whose other end is down is not connected.
    QVERIFY(ip({"link", "add", "qre", "type", "veth", "peer", "name", "qrf"}));
    QVERIFY(ip({"addr", "add", "10.213.90.1/24", "dev", "qre"}));
    // Only qre is set up, qrf never is. The link is thus enabled and has an address, yet has no
    // carrier and must not be listed.
    QVERIFY(ip({"link", "set", "qre", "up"}));
    QCOMPARE(NetWorldUtils::getDevices().size(), size_t(0));
}

void TestNetWorldUtilsNetns::listsExactlyTheConnectedEthernetAddresses() {
    QVERIFY(ip({"link", "add", "qra", "type", "veth", "peer", "name", "qrb"}));
    QVERIFY(ip({"link", "add", "qrc", "type", "veth", "peer", "name", "qrd"}));
    QVERIFY(ip({"addr", "add", "10.213.77.1/24", "dev", "qra"}));
    QVERIFY(ip({"addr", "add", "192.168.200.9/30", "dev", "qra"}));
    QVERIFY(ip({"addr", "add", "172.31.5.6/16", "dev", "qrc"}));
    // A /32 has no host bits, so the netmask is all ones and the broadcast address equals the
    // address itself.
    QVERIFY(ip({"addr", "add", "10.9.9.9/32", "dev", "qrc"}));
    // A veth end gets its carrier from the other end, so all four must be up before qra and qrc
    // count as connected.
    for (const char *name : {"qra", "qrb", "qrc", "qrd"}) {
        QVERIFY(ip({"link", "set", name, "up"}));
    }
    QVERIFY(waitUntilUp(QStringLiteral("qra")));
    QVERIFY(waitUntilUp(QStringLiteral("qrc")));

    // Make qrc the busiest adapter by far: about 300 kB of broadcasts out of it.
    QUdpSocket socket;
    QVERIFY(socket.bind(QHostAddress(QStringLiteral("172.31.5.6")), 0));
    const QByteArray payload(1000, 'q');
    // 300 datagrams of 1000 bytes make 300000 bytes of payload. Headers come on top in the
    // interface counter, so the lower limit checked at the end holds.
    for (int i = 0; i < 300; ++i) {
        QCOMPARE(socket.writeDatagram(payload, QHostAddress(QStringLiteral("172.31.255.255")), 9),
                 qint64(payload.size()));
    }

    const std::vector<Device> devices = NetWorldUtils::getDevices();
    // The order matters: the adapter with more traffic comes first, so qrc precedes qra although
    // it was created later, and the addresses of one adapter follow in the order they were added.
    const QList<Entry> expected = {
        {"172.31.5.6", "255.255.0.0", "172.31.255.255"},
        {"10.9.9.9", "255.255.255.255", "10.9.9.9"},
        {"10.213.77.1", "255.255.255.0", "10.213.77.255"},
        {"192.168.200.9", "255.255.255.252", "192.168.200.11"},
    };
    QStringList listed;
    for (const Device &device : devices) {
        listed << device.getDevIp();
    }
    // Comparing the whole list first also guards the loop below: a wrong number of devices ends
    // the test here, before at() is called with an index that does not exist.
    QCOMPARE(listed, QStringList({"172.31.5.6", "10.9.9.9", "10.213.77.1", "192.168.200.9"}));

    for (int i = 0; i < expected.size(); ++i) {
        const Device &device = devices.at(size_t(i));
        QCOMPARE(device.getDevNetMask(), expected.at(i).netmask);
        QCOMPARE(device.getDevBrotIp(), expected.at(i).broadcast);
        QCOMPARE(device.getDevName(), QStringLiteral("书房电脑"));
        QCOMPARE(device.getDevPort(), 6123);
        QCOMPARE(device.getDevMode(), 2);
        QCOMPARE(device.getDataVersion(), 3);
        // Battery values depend on the machine, so they are compared with a fresh reading instead
        // of fixed numbers.
        QCOMPARE(device.getBatteryLevel(), BatteryUtils::getBatteryPercentage());
        QCOMPARE(int(device.getChargeStatus()), BatteryUtils::getBatteryStatus());
        QVERIFY(device.getUniqueUUid().isEmpty());
        QCOMPARE(device.getSetTime(), qint64(0));
    }
    // Both addresses of one adapter carry its counter.
    QCOMPARE(devices.at(0).getTraffic(), devices.at(1).getTraffic());
    QCOMPARE(devices.at(2).getTraffic(), devices.at(3).getTraffic());
    QVERIFY2(devices.at(0).getTraffic() >= 300000, qPrintable(QString::number(devices.at(0).getTraffic())));
    QVERIFY(devices.at(0).getTraffic() > devices.at(2).getTraffic());
}

QTEST_GUILESS_MAIN(TestNetWorldUtilsNetns)
#include "networldutils_netns.moc"
