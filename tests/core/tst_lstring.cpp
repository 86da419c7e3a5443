/*
 * Checks a byte string that keeps its length beside a zero-terminated buffer, so zero bytes can be
 * content while C functions can still read the text. The tests build values from C strings, grow
 * them with +=, and copy, assign and move them, then compare lengths and raw bytes. Where the
 * content holds zeros, the comparison gives an explicit size, since a QByteArray built from a bare
 * pointer stops at the first zero.
 */
#include "core/lstring.h"

#include <QTest>

#include <cstring>
#include <utility>

class TestLString : public QObject {
    Q_OBJECT
private slots:
    void emptyString();
    void fromCString_data();
    void fromCString();
    void fromCStringStopsAtNul();
    void appendKeepsZeroBytes();
    void appendKeepsTerminator();
    void copyIsIndependent();
    void assignmentCopiesBytes();
    void moveLeavesValidEmptyString();
};

void TestLString::emptyString() {
    const LString s;
    QCOMPARE(s.getLength(), 0);
    QVERIFY(s.getCString() != nullptr);
    QCOMPARE(s.getCString()[0], '\0');
}

void TestLString::fromCString_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("abc") << QByteArray("abc");
    QTest::newRow("utf-8") << QStringLiteral("中文/路径").toUtf8();
}

void TestLString::fromCString() {
    QFETCH(QByteArray, text);
    const LString s(text.constData());
    QCOMPARE(s.getLength(), text.size());
    // Reads one byte past the length so that the terminator is compared too: for "abc" that is 4
    // bytes.
    QCOMPARE(QByteArray(s.getCString(), s.getLength() + 1), text + '\0');
    for (int i = 0; i < text.size(); ++i)
        QCOMPARE(s[i], text.at(i));
}

void TestLString::fromCStringStopsAtNul() {
    const char raw[] = "ab\0cd";
    const LString s(raw);
    // The constructor gets only a pointer, so it cannot know about the bytes after the first zero:
    // five characters count as 2.
    QCOMPARE(s.getLength(), 2);
    QCOMPARE(QByteArray(s.getCString(), 3), QByteArray("ab\0", 3));
    const LString none(nullptr);
    QCOMPARE(none.getLength(), 0);
    QCOMPARE(none.getCString()[0], '\0');
}

void TestLString::appendKeepsZeroBytes() {
    LString s;
    s += 'a';
    s += '\0';
    s += '\0';
    s += 'b';
    QCOMPARE(s.getLength(), 4);
    QCOMPARE(QByteArray(s.getCString(), 5), QByteArray("a\0\0b\0", 5));
    const LString abc("abc");
    QCOMPARE(abc.getLength(), 3);
    QCOMPARE(abc[2], char(0x63));
}

void TestLString::appendKeepsTerminator() {
    LString s("x");
    // Two characters per round on top of "x" give 1 + 2 * 1000 = 2001. The chained form needs +=
    // to return the string itself, or the 'y' would be lost.
    for (int i = 0; i < 1000; ++i)
        (s += char('0' + i % 10)) += 'y';
    QCOMPARE(s.getLength(), 2001);
    QCOMPARE(s.getCString()[2001], '\0');
    QCOMPARE(std::strlen(s.getCString()), std::size_t(2001));
    QCOMPARE(s[1], '0');
    QCOMPARE(s[2000], 'y');
}

void TestLString::copyIsIndependent() {
    LString a("ab");
    a += '\0';
    LString b(a);
    b += 'c';
    QCOMPARE(a.getLength(), 3);
    QCOMPARE(b.getLength(), 4);
    QVERIFY(a.getCString() != b.getCString());
    QCOMPARE(QByteArray(a.getCString(), 4), QByteArray("ab\0\0", 4));
    QCOMPARE(QByteArray(b.getCString(), 5), QByteArray("ab\0c\0", 5));
}

void TestLString::assignmentCopiesBytes() {
    LString a("first");
    LString b("second one");
    a = b;
    QCOMPARE(a.getLength(), 10);
    QCOMPARE(QByteArray(a.getCString()), QByteArray("second one"));
    // Growing b afterwards must not show in a, which rules out a shared buffer.
    b += '!';
    QCOMPARE(QByteArray(a.getCString()), QByteArray("second one"));
    a = a;
    QCOMPARE(QByteArray(a.getCString()), QByteArray("second one"));
}

void TestLString::moveLeavesValidEmptyString() {
    LString a("moved");
    LString b(std::move(a));
    QCOMPARE(QByteArray(b.getCString()), QByteArray("moved"));
    // The moved-from string keeps its invariant: a buffer holding one 0.
    QCOMPARE(a.getLength(), 0);
    QVERIFY(a.getCString() != nullptr);
    QCOMPARE(a.getCString()[0], '\0');
    // An emptied string must still be able to grow, not just be readable.
    a += 'z';
    QCOMPARE(QByteArray(a.getCString()), QByteArray("z"));
}

QTEST_GUILESS_MAIN(TestLString)
#include "tst_lstring.moc"
