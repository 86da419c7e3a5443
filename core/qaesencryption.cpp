/*
 * Encrypts and decrypts whole buffers with OpenSSL's EVP ciphers, doing the padding and key sizing
 * itself. encode() pads and then runs crypt(); decode() checks the length, runs crypt() and leaves
 * the padding for the caller to strip with RemovePadding(). Failures come back as an empty array.
 * An object holds nothing but its constant configuration, so no chaining state passes from one
 * call to the next.
 */
#include "core/qaesencryption.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <limits>
#include <memory>

namespace {

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

int keyLengthFor(QAESEncryption::Aes level) {
    switch (level) {
    case QAESEncryption::AES_128:
        return 16;
    case QAESEncryption::AES_192:
        return 24;
    case QAESEncryption::AES_256:
        break;
    }
    // AES_256 arrives here through its break, and so would a value outside the enum.
    return 32;
}

const EVP_CIPHER *cipherFor(QAESEncryption::Aes level, QAESEncryption::Mode mode) {
    const bool cbc = mode == QAESEncryption::CBC;
    switch (level) {
    case QAESEncryption::AES_128:
        return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    case QAESEncryption::AES_192:
        return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    case QAESEncryption::AES_256:
        break;
    }
    return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
}

// Wipes a key copy when it goes out of scope.
class KeyBytes {
public:
    explicit KeyBytes(QByteArray bytes) : bytes(std::move(bytes)) {}
    // OPENSSL_cleanse is not optimised away as a plain memset before the release could be. The
    // non-const data() detaches a shared array first, so the caller's key is not overwritten.
    ~KeyBytes() { OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size())); }
    KeyBytes(const KeyBytes &) = delete;
    KeyBytes &operator=(const KeyBytes &) = delete;
    const unsigned char *data() const { return reinterpret_cast<const unsigned char *>(bytes.constData()); }

private:
    QByteArray bytes;
};

} // namespace

QAESEncryption::QAESEncryption(Aes level, Mode mode, Padding padding)
    : level(level), mode(mode), padding(padding), keyLength(keyLengthFor(level)) {}

QByteArray QAESEncryption::encode(const QByteArray &rawText, const QByteArray &key, const QByteArray &iv) {
    const QByteArray padded = pad(rawText);
    // An empty text stays empty under ZERO padding, while PKCS7 and ISO turn it into a full block.
    if (padded.isEmpty())
        return QByteArray();
    return crypt(padded, key, iv, true);
}

QByteArray QAESEncryption::decode(const QByteArray &rawText, const QByteArray &key, const QByteArray &iv) {
    if (rawText.isEmpty() || rawText.size() % blockSize != 0)
        return QByteArray();
    return crypt(rawText, key, iv, false);
}

QByteArray QAESEncryption::RemovePadding(const QByteArray &data, Padding padding) {
    if (data.isEmpty())
        return data;
    switch (padding) {
    case PKCS7: {
        // Read as signed, a last byte of 0x80 or more is negative and leaves the data whole. For
        // 16 bytes ending in 5, the first 11 are kept.
        const int n = static_cast<signed char>(data.back());
        if (n >= 1 && n <= data.size())
            return data.left(data.size() - n);
        return data;
    }
    case ZERO: {
        // Zero bytes that ended the text itself are removed too, as this padding leaves no mark of
        // where it began.
        qsizetype end = data.size();
        while (end > 0 && data.at(end - 1) == '\0')
            --end;
        return data.left(end);
    }
    case ISO: {
        qsizetype end = data.size();
        while (end > 0 && data.at(end - 1) == '\0')
            --end;
        // Without the 0x80 marker the data is returned whole, including its trailing zeros.
        if (end > 0 && static_cast<unsigned char>(data.at(end - 1)) == 0x80)
            return data.left(end - 1);
        return data;
    }
    }
    return data;
}

QByteArray QAESEncryption::pad(const QByteArray &rawText) const {
    const int rest = static_cast<int>(rawText.size() % blockSize);
    QByteArray padded = rawText;
    switch (padding) {
    case PKCS7: {
        // 1 to 16 bytes, so an exact multiple of 16 gains a whole block.
        const int n = blockSize - rest;
        // A text of 20 bytes has a rest of 4 and gains 12 bytes of value 12, 32 in all.
        padded.append(n, static_cast<char>(n));
        break;
    }
    case ZERO:
        if (rest != 0)
            padded.append(blockSize - rest, '\0');
        break;
    case ISO:
        padded.append(static_cast<char>(0x80));
        // With a rest of 15 the marker alone fills the block and no zeros follow; with a rest of 0
        // the marker and 15 zeros form a new block.
        padded.append(blockSize - rest - 1, '\0');
        break;
    }
    return padded;
}

QByteArray QAESEncryption::sizedKey(const QByteArray &key) const {
    QByteArray sized = key.left(keyLength);
    // left() returns at most keyLength bytes, so the count is never negative. For AES_256 a
    // 10-byte key gains 22 zeros and a 40-byte key loses its last 8 bytes.
    sized.append(keyLength - sized.size(), '\0');
    return sized;
}

QByteArray QAESEncryption::crypt(const QByteArray &input, const QByteArray &key, const QByteArray &iv,
                                 bool encrypt) const {
    if (mode == CBC && iv.size() != blockSize)
        return QByteArray();
    // EVP counts in int.
    if (input.size() > std::numeric_limits<int>::max() - blockSize)
        return QByteArray();
    const KeyBytes keyBytes(sizedKey(key));
    const unsigned char *ivBytes =
        mode == CBC ? reinterpret_cast<const unsigned char *>(iv.constData()) : nullptr;

    const CipherContext ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return QByteArray();
    if (EVP_CipherInit_ex(ctx.get(), cipherFor(level, mode), nullptr, keyBytes.data(), ivBytes,
                          encrypt ? 1 : 0) != 1)
        return QByteArray();
    // The padding is ours (it must match RemovePadding's rules), not EVP's.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);

    // Without EVP's padding the output is exactly as long as the input, which both callers make a
    // multiple of 16.
    QByteArray output(input.size(), Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(output.data());
    int written = 0;
    if (EVP_CipherUpdate(ctx.get(), out, &written, reinterpret_cast<const unsigned char *>(input.constData()),
                         static_cast<int>(input.size())) != 1)
        return QByteArray();
    int tail = 0;
    if (EVP_CipherFinal_ex(ctx.get(), out + written, &tail) != 1)
        return QByteArray();
    output.resize(written + tail);
    return output;
}
