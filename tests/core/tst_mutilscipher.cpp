/*
 * Checks two ways of encoding data exchanged with peers: text messages turned into AES hex, and a
 * light byte scramble for raw data. Message tests pin the exact format with an independently built
 * ciphertext, then the key rules and the answers to malformed hex. Scramble tests compare against
 * a one-byte formula written out here and make sure that the result depends on the position in the
 * stream, not on how the data is cut into chunks. Both directions must agree on key or position,
 * since neither format carries them.
 */
#include "core/mutils.h"
#include "core/qaesencryption.h"

#include <QRegularExpression>
#include <QTest>

#include <cstring>
#include <random>
#include <vector>

namespace {

// A fixed seed makes a run repeatable. The distribution uses int because the standard does not
// allow it to be instantiated with a char type; the values are narrowed afterwards.
std::vector<signed char> randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> dist(-128, 127);
    std::vector<signed char> bytes(n);
    for (signed char &b : bytes)
        b = static_cast<signed char>(dist(gen));
    return bytes;
}

// The scramble rule written out byte by byte, as peers apply it.
unsigned char scrambledByte(unsigned char b, long long position) {
    // The mask is the low byte of the position: 0x10 at position 3 gives 0x0f ^ 0x03 = 0x0c, and
    // position 300 uses 300 - 256 = 44. A zero byte becomes -1, which the cast wraps to 0xff
    // before masking at position 0.
    return static_cast<unsigned char>((b - 1) ^ (position & 0xff));
}

} // namespace

class TestMUtilsCipher : public QObject {
    Q_OBJECT
private slots:
    void messageLengths_data();
    void messageLengths();
    void messageRoundTrip_data();
    void messageRoundTrip();
    void messageIsAes256EcbPkcs7();
    void messageKeyRules();
    void decMessageOfBadInput_data();
    void decMessageOfBadInput();
    void decMessageUnderWrongKey();
    void decMessageReadsHexLikeThePeers();

    void scrambleKnownBytes();
    void scrambleRoundTrip_data();
    void scrambleRoundTrip();
    void scrambleChunksAgree_data();
    void scrambleChunksAgree();
    void scrambleMaskRepeatsEvery256();
    void scrambleTouchesOnlyItsRange();
    void scrambleNothingForNonPositiveLength();
};

// Padding is always added, so n UTF-8 bytes fill n / 16 + 1 blocks of 32 hex digits. 15 bytes need
// one block, while 16 need a second one that is padding only.
void TestMUtilsCipher::messageLengths_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("hexLength");
    QTest::newRow("empty text is one block of padding") << QString() << 32;
    QTest::newRow("15 bytes") << QString(15, 'a') << 32;
    QTest::newRow("16 bytes gain a block") << QString(16, 'a') << 64;
    QTest::newRow("five three-byte characters") << QStringLiteral("你好世界啊") << 32;
    // Length counts in bytes, not characters: 6 * 3 = 18 bytes take two blocks, 64 digits.
    QTest::newRow("six three-byte characters (18 bytes)") << QStringLiteral("你好世界啊吗") << 64;
}

void TestMUtilsCipher::messageLengths() {
    QFETCH(QString, text);
    QFETCH(int, hexLength);
    const QByteArray hex = mUtils::encMessage(text, "message key");
    QCOMPARE(hex.size(), hexLength);
    QVERIFY(QRegularExpression("^[0-9a-f]+$").match(QString::fromLatin1(hex)).hasMatch());
}

void TestMUtilsCipher::messageRoundTrip_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("key");
    QTest::newRow("empty") << QString() << "k";
    QTest::newRow("ascii") << "hello from the desktop"
                           << "Quillmar-LAN-default-message-key";
    QTest::newRow("chinese") << QStringLiteral("通过Quillmar发送的消息") << QStringLiteral("密钥");
    QTest::newRow("exact block") << "0123456789abcdef"
                                 << "short";
    QTest::newRow("line breaks and emoji") << QStringLiteral("a\nb\r\n\U0001F600") << "k";
    QTest::newRow("long key") << "text" << QString(100, 'K');
    // An empty key is accepted too; by the zero-extension rule it acts as 32 zero bytes.
    QTest::newRow("empty key") << "text" << QString();
}

void TestMUtilsCipher::messageRoundTrip() {
    QFETCH(QString, text);
    QFETCH(QString, key);
    QCOMPARE(mUtils::decMessage(QString::fromLatin1(mUtils::encMessage(text, key)), key), text);
}

void TestMUtilsCipher::messageIsAes256EcbPkcs7() {
    // What a peer computes: the UTF-8 bytes, PKCS#7, AES-256-ECB under the
    // zero-extended key, lower-case hex.
    const QByteArray key = QByteArray("abc") + QByteArray(29, '\0');
    QAESEncryption aes(QAESEncryption::AES_256, QAESEncryption::ECB, QAESEncryption::ZERO);
    // The padding is written by hand: 2 bytes of text leave 14 free, so 14 bytes of value 0x0e
    // follow. The input is then a full block, and the ZERO mode has nothing to add.
    const QByteArray plain = QByteArray("hi") + QByteArray(14, '\x0e');
    QCOMPARE(mUtils::encMessage("hi", "abc"), aes.encode(plain, key, QByteArray()).toHex());
    // Identical blocks encrypt alike: no chaining, no iv.
    const QByteArray twice = mUtils::encMessage(QString(16, 'x') + QString(16, 'x'), "abc");
    // 32 hex digits are one 16-byte block, so this compares the first ciphertext block with the
    // second.
    QCOMPARE(twice.mid(0, 32), twice.mid(32, 32));
}

void TestMUtilsCipher::messageKeyRules() {
    const QString text = "same text";
    const QString shortKey = "abcde";
    // 5 characters and 27 zeros make 32 bytes, the same key that extending the short one gives.
    QCOMPARE(mUtils::encMessage(text, shortKey), mUtils::encMessage(text, shortKey + QString(27, QChar(0))));
    const QString key32 = "0123456789abcdef0123456789abcdef";
    QCOMPARE(mUtils::encMessage(text, key32 + "one"), mUtils::encMessage(text, key32 + "two"));
    // The cut is at 32 UTF-8 bytes, not 32 characters: 11 three-byte characters are 33 bytes.
    const QString wide = QString(11, QChar(0x4e2d));
    // The last characters encode as e4 b8 ad and e4 b8 ae, so they differ in byte 33 only, which
    // is cut off.
    QCOMPARE(mUtils::encMessage(text, wide),
             mUtils::encMessage(text, wide.left(10) + QStringLiteral("\u4e2e")));
    // Ten characters give 30 bytes and two zeros, whereas the longer key still has e4 b8 in those
    // two places. The cut may therefore fall inside a character.
    QVERIFY(mUtils::encMessage(text, wide) != mUtils::encMessage(text, wide.left(10)));
}

// These inputs do not decode to a whole, non-zero number of 16-byte blocks, so there is nothing to
// decrypt. The text row has only three usable digits, the letters e.
void TestMUtilsCipher::decMessageOfBadInput_data() {
    QTest::addColumn<QString>("hex");
    QTest::newRow("empty") << QString();
    QTest::newRow("20 bytes") << QString(40, 'a');
    QTest::newRow("not hex at all") << "no hex here";
    QTest::newRow("odd digit count, 17 bytes") << QString(33, '1');
    QTest::newRow("15 bytes") << QString(30, 'f');
}

void TestMUtilsCipher::decMessageOfBadInput() {
    QFETCH(QString, hex);
    // QString treats null and empty as equal here, so the test does not tell them apart.
    QCOMPARE(mUtils::decMessage(hex, "key"), QString());
}

void TestMUtilsCipher::decMessageUnderWrongKey() {
    const QString hex = QString::fromLatin1(mUtils::encMessage(QString(100, 'q'), "right key"));
    const QString wrong = mUtils::decMessage(hex, "wrong key");
    QVERIFY(wrong != QString(100, 'q'));
    // Up to 16 bytes cut by the last byte's value, never more.
    QVERIFY(wrong.toUtf8().size() <= 112 * 3);
}

void TestMUtilsCipher::decMessageReadsHexLikeThePeers() {
    const QByteArray hex = mUtils::encMessage("readable", "key");
    // Upper case, separators and line breaks between digit pairs still decode.
    QString spaced;
    // The separators vary on purpose: a blank after the pairs at 0, 8, 16 and 24, a colon with a
    // line break after the others.
    for (int i = 0; i < hex.size(); i += 2)
        spaced += QString::fromLatin1(hex.mid(i, 2)).toUpper() + (i % 8 == 0 ? " " : ":\n");
    QCOMPARE(mUtils::decMessage(spaced, "key"), QStringLiteral("readable"));
    // An odd digit at the front stands alone: 33 digits are 17 bytes, so nothing.
    QCOMPARE(mUtils::decMessage("0" + QString::fromLatin1(hex), "key"), QString());
}

void TestMUtilsCipher::scrambleKnownBytes() {
    signed char data[4] = {0x00, 0x01, static_cast<signed char>(0xff), 0x10};
    // The arguments are buffer, length, offset into the buffer and stream position. By the rule
    // above the four bytes become ff, 01, fc and 0c.
    mUtils::encData(data, 4, 0, 0);
    QCOMPARE(static_cast<unsigned char>(data[0]), 0xffu);
    QCOMPARE(static_cast<unsigned char>(data[1]), 0x01u);
    QCOMPARE(static_cast<unsigned char>(data[2]), static_cast<unsigned char>(0xfe ^ 2));
    QCOMPARE(static_cast<unsigned char>(data[3]), static_cast<unsigned char>(0x0f ^ 3));
    // Restoring reverses the steps: mask first, then add 1. 0xff ^ 0 plus 1 wraps to 0x00, and
    // 0xfc ^ 2 plus 1 is 0xff.
    mUtils::decData(data, 4, 0, 0);
    QCOMPARE(static_cast<unsigned char>(data[0]), 0x00u);
    QCOMPARE(static_cast<unsigned char>(data[2]), 0xffu);
}

void TestMUtilsCipher::scrambleRoundTrip_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("offset");
    QTest::addColumn<qlonglong>("position");
    QTest::newRow("one byte") << 1 << 0 << 0LL;
    QTest::newRow("odd length, odd position") << 1001 << 0 << 77LL;
    QTest::newRow("behind a frame header") << 4096 << 12 << 5000LL;
    // This position is 5368709123, too large for 32 bits, so it must travel as a 64-bit value.
    QTest::newRow("stream chunk beyond 4 GiB") << (1 << 20) << 0 << (5LL << 30) + 3;
    // Position 255 puts the mask at its last value for the first byte and back at 0 for the
    // second.
    QTest::newRow("legacy chunk") << (2 << 20) << 12 << 255LL;
}

void TestMUtilsCipher::scrambleRoundTrip() {
    QFETCH(int, length);
    QFETCH(int, offset);
    QFETCH(qlonglong, position);
    const std::vector<signed char> original = randomBytes(static_cast<std::size_t>(length + offset), 7);
    std::vector<signed char> data = original;
    mUtils::encData(data.data(), length, offset, position);
    // Sampling keeps the number of checks low on megabyte buffers. 997 shares no factor with 256,
    // so the samples do not keep hitting the same mask value.
    for (int i = 0; i < length; i += 997) {
        const auto o = static_cast<std::size_t>(offset + i);
        QCOMPARE(static_cast<unsigned char>(data[o]),
                 scrambledByte(static_cast<unsigned char>(original[o]), position + i));
    }
    mUtils::decData(data.data(), length, offset, position);
    // Compares the bytes before the offset as well, so a header changed by either call would show.
    QVERIFY(data == original);
}

void TestMUtilsCipher::scrambleChunksAgree_data() {
    QTest::addColumn<int>("split");
    QTest::newRow("4 + 6") << 4;
    QTest::newRow("1 + 9") << 1;
    QTest::newRow("0 + 10") << 0;
    QTest::newRow("9 + 1") << 9;
}

void TestMUtilsCipher::scrambleChunksAgree() {
    QFETCH(int, split);
    const std::vector<signed char> original = randomBytes(10, 3);
    std::vector<signed char> whole = original;
    mUtils::encData(whole.data(), 10, 0, 0);
    std::vector<signed char> parts = original;
    mUtils::encData(parts.data(), split, 0, 0);
    // The second piece starts at its own pointer, but its position continues at split. Starting
    // again from 0 would restart the mask and break the match with the whole buffer.
    mUtils::encData(parts.data() + split, 10 - split, 0, split);
    QVERIFY(whole == parts);
    // The same holds when the pieces are restored separately.
    mUtils::decData(parts.data(), split, 0, 0);
    // Here the piece is reached through the offset instead of a moved pointer; both ways must
    // address the same bytes.
    mUtils::decData(parts.data(), 10 - split, split, split);
    QVERIFY(parts == original);
}

void TestMUtilsCipher::scrambleMaskRepeatsEvery256() {
    // More than 256 bytes, so the mask also wraps inside the buffer.
    const std::vector<signed char> original = randomBytes(300, 11);
    std::vector<signed char> at0 = original;
    std::vector<signed char> at256 = original;
    std::vector<signed char> at1 = original;
    mUtils::encData(at0.data(), 300, 0, 0);
    mUtils::encData(at256.data(), 300, 0, 256);
    mUtils::encData(at1.data(), 300, 0, 1);
    QVERIFY(at0 == at256);
    QVERIFY(at0 != at1);
}

void TestMUtilsCipher::scrambleTouchesOnlyItsRange() {
    std::vector<signed char> data(64, 0x33);
    mUtils::encData(data.data(), 40, 12, 0);
    for (int i = 0; i < 12; ++i)
        QCOMPARE(data[static_cast<std::size_t>(i)], static_cast<signed char>(0x33));
    // The range is 12 to 51, as 12 + 40 = 52 is the first byte behind it.
    for (int i = 52; i < 64; ++i)
        QCOMPARE(data[static_cast<std::size_t>(i)], static_cast<signed char>(0x33));
    // The first byte of the range takes position 0, not 12: 0x33 - 1 = 0x32, and a mask of 0
    // changes nothing.
    QCOMPARE(static_cast<unsigned char>(data[12]), static_cast<unsigned char>(0x32));
}

void TestMUtilsCipher::scrambleNothingForNonPositiveLength() {
    std::vector<signed char> data(8, 0x21);
    const std::vector<signed char> copy = data;
    mUtils::encData(data.data(), 0, 0, 0);
    // A negative length must not be turned into an unsigned count, which would be huge and run far
    // past the 8 bytes.
    mUtils::encData(data.data(), -5, 0, 0);
    mUtils::decData(data.data(), -1, 0, 0);
    QVERIFY(data == copy);
}

QTEST_GUILESS_MAIN(TestMUtilsCipher)
#include "tst_mutilscipher.moc"
