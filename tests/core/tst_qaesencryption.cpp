/*
 * Checks QAESEncryption against published AES vectors and pins down its handling of padding, keys
 * and odd input. The flow is the same in most tests: build an object with key size, mode and
 * padding, encode, then compare the bytes or their length, or decode again. Decoding leaves the
 * padding in place, so the round trips pass its result to the static RemovePadding with the same
 * padding rule. Input that cannot be processed, such as a wrong IV length or a partial block,
 * gives an empty array rather than an error code.
 */
#include "core/qaesencryption.h"

#include <QTest>

class TestQAESEncryption : public QObject {
    Q_OBJECT
private slots:
    void blockVectors_data();
    void blockVectors();
    void cbcVector();
    void cbcNeedsSixteenByteIv();
    void pkcs7Lengths_data();
    void pkcs7Lengths();
    void pkcs7RoundTrip_data();
    void pkcs7RoundTrip();
    void shortKeyIsZeroExtended();
    void longKeyUsesFirst32Bytes();
    void decodeRejectsPartialBlocks_data();
    void decodeRejectsPartialBlocks();
    void removePadding_data();
    void removePadding();
    void otherPaddings_data();
    void otherPaddings();
};

void TestQAESEncryption::blockVectors_data() {
    // Held as int so that the enum needs no registration with Qt's meta-type system; blockVectors
    // casts it back.
    QTest::addColumn<int>("level");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("cipher");

    const QByteArray fipsPlain = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    QTest::newRow("FIPS-197 C.3 AES-256")
        << int(QAESEncryption::AES_256)
        << QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f")
        << fipsPlain << QByteArray::fromHex("8ea2b7ca516745bfeafc49904b496089");
    QTest::newRow("FIPS-197 C.1 AES-128")
        << int(QAESEncryption::AES_128) << QByteArray::fromHex("000102030405060708090a0b0c0d0e0f")
        << fipsPlain << QByteArray::fromHex("69c4e0d86a7b0430d8cdb78070b4c55a");
    QTest::newRow("FIPS-197 C.2 AES-192")
        << int(QAESEncryption::AES_192)
        << QByteArray::fromHex("000102030405060708090a0b0c0d0e0f1011121314151617") << fipsPlain
        << QByteArray::fromHex("dda97ca4864cdfe06eaf70a0ec0d7191");
    // Four different blocks, 64 bytes in all, show that the loop over blocks advances through
    // input and output; the single-block rows above cannot show that.
    QTest::newRow("SP 800-38A F.1.5 ECB-AES256 four blocks")
        << int(QAESEncryption::AES_256)
        << QByteArray::fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4")
        << QByteArray::fromHex("6bc1bee22e409f96e93d7e117393172a"
                               "ae2d8a571e03ac9c9eb76fac45af8e51"
                               "30c81c46a35ce411e5fbc1191a0a52ef"
                               "f69f2445df4f9b17ad2b417be66c3710")
        << QByteArray::fromHex("f3eed1bdb5d2a03c064b5a7e3db181f8"
                               "591ccb10d410ed26dc5ba74a31362870"
                               "b6ed21b99ca6f4f9f153e7b1beafed1d"
                               "23304b7a39f9f3ff067d8d8f9e24ecc7");
}

void TestQAESEncryption::blockVectors() {
    QFETCH(int, level);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, cipher);

    // Zero padding adds nothing to whole blocks: the bare block step.
    QAESEncryption aes(static_cast<QAESEncryption::Aes>(level), QAESEncryption::ECB, QAESEncryption::ZERO);
    // ECB takes no IV, so an empty one is passed. The same object then decodes, which also shows
    // that encoding leaves no state behind that would spoil a later call.
    QCOMPARE(aes.encode(plain, key, QByteArray()), cipher);
    QCOMPARE(aes.decode(cipher, key, QByteArray()), plain);
}

// Two blocks are the least that test the chaining: the first is mixed with the IV, the second with
// the first cipher block. With one block, a mode that reused the IV throughout would pass as well.
void TestQAESEncryption::cbcVector() {
    // SP 800-38A F.2.5 CBC-AES256.Encrypt, first two blocks.
    const QByteArray key =
        QByteArray::fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const QByteArray iv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    const QByteArray plain =
        QByteArray::fromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    const QByteArray cipher =
        QByteArray::fromHex("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d");
    QAESEncryption aes(QAESEncryption::AES_256, QAESEncryption::CBC, QAESEncryption::ZERO);
    QCOMPARE(aes.encode(plain, key, iv), cipher);
    QCOMPARE(aes.decode(cipher, key, iv), plain);
}

void TestQAESEncryption::cbcNeedsSixteenByteIv() {
    QAESEncryption aes(QAESEncryption::AES_256, QAESEncryption::CBC, QAESEncryption::PKCS7);
    QVERIFY(aes.encode("text", "key", QByteArray()).isEmpty());
    // The cipher text is one whole block, so its length is acceptable and the 8-byte IV is the
    // reason for the empty result.
    QVERIFY(aes.decode(QByteArray(16, 'x'), "key", QByteArray(8, '\0')).isEmpty());
}

void TestQAESEncryption::pkcs7Lengths_data() {
    QTest::addColumn<int>("plainLength");
    QTest::addColumn<int>("cipherLength");
    // PKCS7 adds between 1 and 16 bytes and never none, so the cipher length is (n / 16 + 1) * 16:
    // 0 and 15 give 16, 16 and 17 give 32, 32 gives 48.
    QTest::newRow("empty gains one block") << 0 << 16;
    QTest::newRow("1 byte") << 1 << 16;
    QTest::newRow("15 bytes") << 15 << 16;
    QTest::newRow("16 bytes gain a whole block") << 16 << 32;
    QTest::newRow("17 bytes") << 17 << 32;
    QTest::newRow("32 bytes") << 32 << 48;
}

void TestQAESEncryption::pkcs7Lengths() {
    QFETCH(int, plainLength);
    QFETCH(int, cipherLength);
    QAESEncryption aes(QAESEncryption::AES_256, QAESEncryption::ECB, QAESEncryption::PKCS7);
    QCOMPARE(aes.encode(QByteArray(plainLength, 'a'), "key", QByteArray()).size(), cipherLength);
}

void TestQAESEncryption::pkcs7RoundTrip_data() {
    QTest::addColumn<QByteArray>("plain");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("ascii") << QByteArray("hello quillmar");
    QTest::newRow("exact block") << QByteArray("0123456789abcdef");
    // The text ends in a byte that could itself be read as padding. Encoding appends twelve bytes
    // of value 12, so the last byte removes those twelve and the 0x01 stays.
    QTest::newRow("ends in 0x01") << QByteArray("abc\x01", 4);
    QTest::newRow("utf-8") << QStringLiteral("你好，世界").toUtf8();
    // The explicit length is needed because the first byte is NUL; without it the array would be
    // empty.
    QTest::newRow("binary") << QByteArray("\x00\xff\x10\x80\x7f", 5);
}

void TestQAESEncryption::pkcs7RoundTrip() {
    QFETCH(QByteArray, plain);
    QAESEncryption aes(QAESEncryption::AES_256, QAESEncryption::ECB, QAESEncryption::PKCS7);
    const QByteArray cipher = aes.encode(plain, "some message key", QByteArray());
    const QByteArray decoded = aes.decode(cipher, "some message key", QByteArray());
    // Decoding returns the padding along with the text, so the sizes match. Callers have to strip
    // it themselves, as the next line does.
    QCOMPARE(decoded.size(), cipher.size());
    QCOMPARE(QAESEncryption::RemovePadding(decoded, QAESEncryption::PKCS7), plain);
}

void TestQAESEncryption::shortKeyIsZeroExtended() {
    QAESEncryption aes(QAESEncryption::AES_256, QAESEncryption::ECB, QAESEncryption::PKCS7);
    const QByteArray shortKey("abcde");
    // 5 key bytes and 27 zeros make the 32 bytes of an AES-256 key. It follows that a short key
    // and the same key with zeros added are interchangeable.
    const QByteArray padded = shortKey + QByteArray(27, '\0');
    QCOMPARE(aes.encode("payload", shortKey, QByteArray()), aes.encode("payload", padded, QByteArray()));
    // Guards against the comparison above passing because the key is ignored: one changed
    // character must change the cipher text.
    QVERIFY(aes.encode("payload", shortKey, QByteArray()) != aes.encode("payload", "abcdf", QByteArray()));
    // An empty key is thirty-two zero bytes.
    QCOMPARE(aes.encode("payload", QByteArray(), QByteArray()),
             aes.encode("payload", QByteArray(32, '\0'), QByteArray()));
}

void TestQAESEncryption::longKeyUsesFirst32Bytes() {
    QAESEncryption aes(QAESEncryption::AES_256, QAESEncryption::ECB, QAESEncryption::PKCS7);
    // Exactly 32 characters. Whatever follows is dropped, so two long keys with the same first 32
    // bytes encrypt alike.
    const QByteArray base("0123456789abcdef0123456789abcdef");
    QCOMPARE(aes.encode("payload", base + "tail one", QByteArray()),
             aes.encode("payload", base, QByteArray()));
    QCOMPARE(aes.encode("payload", base + "X", QByteArray()),
             aes.encode("payload", base + "Y", QByteArray()));
    // The 32nd byte still counts.
    QVERIFY(aes.encode("payload", base, QByteArray()) !=
            aes.encode("payload", base.left(31) + "g", QByteArray()));
}

// Lengths that are no positive multiple of 16. 20 and 33 hold at least one whole block, and it
// must not be decoded on its own.
void TestQAESEncryption::decodeRejectsPartialBlocks_data() {
    QTest::addColumn<int>("length");
    QTest::newRow("empty") << 0;
    QTest::newRow("1") << 1;
    QTest::newRow("15") << 15;
    QTest::newRow("20") << 20;
    QTest::newRow("33") << 33;
}

void TestQAESEncryption::decodeRejectsPartialBlocks() {
    QFETCH(int, length);
    QAESEncryption aes(QAESEncryption::AES_256, QAESEncryption::ECB, QAESEncryption::PKCS7);
    QVERIFY(aes.decode(QByteArray(length, 'z'), "key", QByteArray()).isEmpty());
}

// RemovePadding takes the last byte as the count n and removes n bytes if n is between 1 and the
// data length; otherwise the data comes back unchanged. These rows walk along the edges of that
// range.
void TestQAESEncryption::removePadding_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("expectedLength");
    const QByteArray fifteen(15, 'a');
    // n is 4, so 16 - 4 = 12 bytes remain.
    QTest::newRow("ends in 0x04") << fifteen + '\x04' << 12;
    QTest::newRow("ends in 0x00") << fifteen + '\x00' << 16;
    // 0x90 is -112 where char is signed and 144 where it is not. Both fall outside 1 to 16, so
    // nothing is removed.
    QTest::newRow("ends in 0x90 (negative)") << fifteen + '\x90' << 16;
    QTest::newRow("ends in 0x80") << fifteen + '\x80' << 16;
    // n is 32 but there are only 16 bytes; removing that many would give a negative length.
    QTest::newRow("ends in 0x20 (longer than data)") << fifteen + '\x20' << 16;
    QTest::newRow("ends in 0x10 removes all") << QByteArray(16, '\x10') << 0;
    // The last byte is 2, so 6 - 2 = 4 bytes remain, although the byte before it is 7. A strict
    // PKCS7 check would reject this data, so the result is no proof that the key was right.
    QTest::newRow("values before are not examined") << QByteArray("xyz\x07\x07\x02", 6) << 4;
    // The data need not be a whole block: n is 3, the length is 3, and nothing is left.
    QTest::newRow("short data, n equals length") << QByteArray("\x01\x02\x03", 3) << 0;
    QTest::newRow("empty") << QByteArray() << 0;
}

void TestQAESEncryption::removePadding() {
    QFETCH(QByteArray, data);
    QFETCH(int, expectedLength);
    const QByteArray stripped = QAESEncryption::RemovePadding(data, QAESEncryption::PKCS7);
    QCOMPARE(stripped.size(), expectedLength);
    // The size alone would also fit bytes taken off the front; this makes sure they came off the
    // end.
    QCOMPARE(stripped, data.left(expectedLength));
}

void TestQAESEncryption::otherPaddings_data() {
    QTest::addColumn<int>("padding");
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<int>("cipherLength");
    QTest::newRow("zero, partial block") << int(QAESEncryption::ZERO) << QByteArray("abc") << 16;
    // Zero padding fills up a started block and adds nothing to a full one, so 16 bytes stay 16.
    // ISO needs room even then, hence 32 in the row for its whole block.
    QTest::newRow("zero, whole block") << int(QAESEncryption::ZERO) << QByteArray(16, 'b') << 16;
    QTest::newRow("iso, partial block") << int(QAESEncryption::ISO) << QByteArray("abc") << 16;
    QTest::newRow("iso, whole block") << int(QAESEncryption::ISO) << QByteArray(16, 'b') << 32;
    // The two zeros belong to the text and must survive the round trip. Stripping trailing zeros
    // alone would return just "ab". The length of 4 keeps them in the array in the first place.
    QTest::newRow("iso, trailing zero bytes kept")
        << int(QAESEncryption::ISO) << QByteArray("ab\0\0", 4) << 16;
}

void TestQAESEncryption::otherPaddings() {
    QFETCH(int, padding);
    QFETCH(QByteArray, plain);
    QFETCH(int, cipherLength);
    const auto rule = static_cast<QAESEncryption::Padding>(padding);
    QAESEncryption aes(QAESEncryption::AES_256, QAESEncryption::ECB, rule);
    const QByteArray cipher = aes.encode(plain, "key", QByteArray());
    QCOMPARE(cipher.size(), cipherLength);
    // The rule given here must be the one used for encoding, because the decoded bytes do not say
    // how they were padded.
    QCOMPARE(QAESEncryption::RemovePadding(aes.decode(cipher, "key", QByteArray()), rule), plain);
}

QTEST_GUILESS_MAIN(TestQAESEncryption)
#include "tst_qaesencryption.moc"
