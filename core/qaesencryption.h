#ifndef QUILLMAR_CORE_QAESENCRYPTION_H
#define QUILLMAR_CORE_QAESENCRYPTION_H

#include <QByteArray>
#include <QObject>

// AES with the padding and key rules of this system. The block step is
// OpenSSL's (vetted, constant-time); this class adds the key sizing, the
// padding and the chaining on top. The system itself uses one configuration:
// AES_256, ECB, PKCS7, no initialisation vector.
class QAESEncryption : public QObject {
    Q_OBJECT
public:
    enum Aes { AES_128 = 0, AES_192 = 1, AES_256 = 2 };
    enum Mode { ECB = 0, CBC = 1 };
    // ISO is ISO/IEC 7816-4: one 0x80 byte, then zero bytes.
    enum Padding { ZERO = 0, PKCS7 = 1, ISO = 2 };

    QAESEncryption(Aes level, Mode mode, Padding padding = PKCS7);

    // rawText padded by the padding rule, then encrypted. The key's bytes are
    // cut or zero-extended to the key size. In ECB the iv is ignored; in CBC
    // it must be 16 bytes, else the result is empty.
    QByteArray encode(const QByteArray &rawText, const QByteArray &key, const QByteArray &iv = QByteArray());
    // rawText decrypted; the padding stays in place. Empty when rawText is
    // empty or its length is not a multiple of 16.
    QByteArray decode(const QByteArray &rawText, const QByteArray &key, const QByteArray &iv = QByteArray());

    // PKCS7: the last byte read as a signed number n; 1 <= n <= length removes
    // the last n bytes (not examined), anything else leaves data unchanged.
    static QByteArray RemovePadding(const QByteArray &data, Padding padding = PKCS7);

    static constexpr int blockSize = 16;

private:
    QByteArray pad(const QByteArray &rawText) const;
    QByteArray sizedKey(const QByteArray &key) const;
    QByteArray crypt(const QByteArray &input, const QByteArray &key, const QByteArray &iv,
                     bool encrypt) const;

    const Aes level;
    const Mode mode;
    const Padding padding;
    const int keyLength;
};

#endif
