// mUtils' message cipher and file-data scrambler.
#include "core/mutils.h"
#include "core/qaesencryption.h"

#include <algorithm>
#include <cstddef>

namespace {

constexpr std::size_t maskPeriod = 256;

// Applies op(byte, mask) over data, the mask of byte i being (first + i) mod 256.
// The masks of one period are laid out once, so the inner loop is a fixed-length
// run over two arrays that the compiler vectorises; a byte counter as the mask
// defeats that and runs at about a third of the speed.
template <class Op>
void applyMask(unsigned char *__restrict data, std::size_t len, unsigned char first, Op op) {
    unsigned char masks[maskPeriod];
    const std::size_t used = std::min(len, maskPeriod);
    for (std::size_t j = 0; j < used; ++j)
        masks[j] = static_cast<unsigned char>(first + j);
    std::size_t i = 0;
    for (; i + maskPeriod <= len; i += maskPeriod) {
        unsigned char *block = data + i;
        for (std::size_t j = 0; j < maskPeriod; ++j)
            block[j] = op(block[j], masks[j]);
    }
    for (std::size_t j = 0; i < len; ++i, ++j)
        data[i] = op(data[i], masks[j]);
}

unsigned char scrambleByte(unsigned char b, unsigned char mask) {
    return static_cast<unsigned char>((b - 1u) ^ mask);
}

unsigned char unscrambleByte(unsigned char s, unsigned char mask) {
    return static_cast<unsigned char>((s ^ mask) + 1u);
}

} // namespace

QByteArray mUtils::encMessage(const QString &text, const QString &key) {
    QAESEncryption aes(QAESEncryption::AES_256, QAESEncryption::ECB, QAESEncryption::PKCS7);
    return aes.encode(text.toUtf8(), key.toUtf8(), QByteArray()).toHex();
}

QString mUtils::decMessage(const QString &hex, const QString &key) {
    // fromHex pairs digits from the end and skips anything that is not a hex digit.
    const QByteArray bytes = QByteArray::fromHex(hex.toUtf8());
    QAESEncryption aes(QAESEncryption::AES_256, QAESEncryption::ECB, QAESEncryption::PKCS7);
    const QByteArray plain = aes.decode(bytes, key.toUtf8(), QByteArray());
    return QString::fromUtf8(QAESEncryption::RemovePadding(plain, QAESEncryption::PKCS7));
}

void mUtils::encData(signed char *buffer, int len, int offset, long long position) {
    if (len <= 0)
        return;
    applyMask(reinterpret_cast<unsigned char *>(buffer + offset), static_cast<std::size_t>(len),
              static_cast<unsigned char>(position), scrambleByte);
}

void mUtils::decData(signed char *buffer, int len, int offset, long long position) {
    if (len <= 0)
        return;
    applyMask(reinterpret_cast<unsigned char *>(buffer + offset), static_cast<std::size_t>(len),
              static_cast<unsigned char>(position), unscrambleByte);
}
