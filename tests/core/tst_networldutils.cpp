/*
 * Checks conversions between dotted IPv4 text and 32-bit numbers, the prefix length of a netmask,
 * and whether two addresses share a subnet. Data rows feed one call per function, and many of them
 * pin results for malformed or extreme input, which callers may meet when text comes from outside.
 * The mask length and the subnet check belong together: the special value -1 returned for a full
 * mask is also covered as an input to the comparison.
 */
#include "core/networldutils.h"

#include <QtTest>

class TestNetWorldUtils : public QObject {
    Q_OBJECT

private slots:
    void maskLength_data();
    void maskLength();
    void subNet_data();
    void subNet();
    void strIP2intIP_data();
    void strIP2intIP();
    void intIP2StrIP_data();
    void intIP2StrIP();
};

void TestNetWorldUtils::maskLength_data() {
    QTest::addColumn<QString>("mask");
    QTest::addColumn<int>("length");
    QTest::newRow("/24") << "255.255.255.0" << 24;
    QTest::newRow("/31") << "255.255.255.254" << 31;
    // The length is the position of the first zero bit from the left. A full mask has none, which
    // gives -1 and not 32.
    QTest::newRow("all ones") << "255.255.255.255" << -1;
    QTest::newRow("zero") << "0.0.0.0" << 0;
    // Only the leading run of ones counts: 8 ones, then the zero octet ends it, and the later 255
    // is ignored.
    QTest::newRow("holes count to the first zero") << "255.0.255.0" << 8;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("/16") << "255.255.0.0" << 16;
    QTest::newRow("/1") << "128.0.0.0" << 1;
}

void TestNetWorldUtils::maskLength() {
    QFETCH(QString, mask);
    QFETCH(int, length);
    QCOMPARE(NetWorldUtils::getMaskMapLength(mask), length);
}

void TestNetWorldUtils::subNet_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("ip1");
    QTest::addColumn<QString>("ip2");
    QTest::addColumn<bool>("same");
    QTest::newRow("/24 same") << 24 << "192.168.1.5"
                              << "192.168.1.200" << true;
    QTest::newRow("/24 other") << 24 << "192.168.1.5"
                               << "192.168.2.5" << false;
    // Length 0 does not mean that any two addresses match, as a /0 prefix would; the rows expect a
    // difference in the last bit to count.
    QTest::newRow("0 equal") << 0 << "10.0.0.4"
                             << "10.0.0.4" << true;
    QTest::newRow("0 differs") << 0 << "10.0.0.4"
                               << "10.0.0.5" << false;
    // The last octets 4 and 5 are 100 and 101 in binary, so they differ only in the bit that is
    // ignored. 4 and 6 differ one bit higher and do not match.
    QTest::newRow("-1 last bit ignored") << -1 << "10.0.0.4"
                                         << "10.0.0.5" << true;
    QTest::newRow("-1 other bit") << -1 << "10.0.0.4"
                                  << "10.0.0.6" << false;
    QTest::newRow("32 compares all") << 32 << "10.0.0.4"
                                     << "10.0.0.5" << false;
    // 200 sets the top bit, so a signed 32-bit value would be negative; the comparison of the
    // first 8 bits must still hold.
    QTest::newRow("/8 high byte set") << 8 << "200.1.2.3"
                                      << "200.9.9.9" << true;
    QTest::newRow("/8 high byte differs") << 8 << "200.1.2.3"
                                          << "201.1.2.3" << false;
    QTest::newRow("out of range length") << 40 << "10.0.0.4"
                                         << "10.0.0.4" << true;
}

void TestNetWorldUtils::subNet() {
    QFETCH(int, length);
    QFETCH(QString, ip1);
    QFETCH(QString, ip2);
    QFETCH(bool, same);
    QCOMPARE(NetWorldUtils::subNet(length, ip1, ip2), same);
}

void TestNetWorldUtils::strIP2intIP_data() {
    QTest::addColumn<QString>("ip");
    QTest::addColumn<uint>("value");
    // The first part goes into the highest byte: 192, 168, 1, 5 are c0, a8, 01, 05.
    QTest::newRow("plain") << "192.168.1.5" << 0xC0A80105u;
    // Missing parts count as 0 at the low end, and parts after the fourth are dropped.
    QTest::newRow("three parts") << "10.0.0" << 0x0A000000u;
    QTest::newRow("five parts") << "1.2.3.4.5" << 0x01020304u;
    // Only the low 8 bits of a part are kept, so 256 becomes 0 and -1 becomes 255, without
    // spilling into the neighbouring byte.
    QTest::newRow("256 is 0") << "256.1.1.1" << 0x00010101u;
    QTest::newRow("-1 is 255") << "-1.0.0.1" << 0xFF000001u;
    QTest::newRow("not a number") << "a.2.b.4" << 0x00020004u;
    // A part that does not fit an int fails to parse and counts as 0, just like letters.
    QTest::newRow("out of int range") << "99999999999.1.1.1" << 0x00010101u;
    QTest::newRow("empty") << "" << 0u;
    QTest::newRow("broadcast") << "255.255.255.255" << 0xFFFFFFFFu;
}

void TestNetWorldUtils::strIP2intIP() {
    QFETCH(QString, ip);
    QFETCH(uint, value);
    QCOMPARE(static_cast<uint>(NetWorldUtils::strIP2intIP(ip)), value);
}

void TestNetWorldUtils::intIP2StrIP_data() {
    QTest::addColumn<uint>("value");
    QTest::addColumn<QString>("ip");
    QTest::newRow("private") << 0xC0A80105u << "192.168.1.5";
    QTest::newRow("zero") << 0u << "0.0.0.0";
    QTest::newRow("all ones") << 0xFFFFFFFFu << "255.255.255.255";
}

void TestNetWorldUtils::intIP2StrIP() {
    QFETCH(uint, value);
    QFETCH(QString, ip);
    QCOMPARE(NetWorldUtils::intIP2StrIP(value), ip);
    QCOMPARE(static_cast<uint>(NetWorldUtils::strIP2intIP(NetWorldUtils::intIP2StrIP(value))), value);
}

QTEST_GUILESS_MAIN(TestNetWorldUtils)
#include "tst_networldutils.moc"
