/*
 * Small stateless helpers for text, sizes and file names, plus the master volume, which is passed
 * on to Platform. The volume works in whole percent here and as a fraction from 0.0 to 1.0 on the
 * Platform side; setVolum() divides by 100 and levelToPercent() turns the fraction back.
 */
#include "core/utils.h"

#include "core/lstring.h"
#include "core/platform/platform.h"

#include <QUuid>

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace {

const char *const sizeUnits[] = {"B", "KB", "MB", "GB", "TB"};
constexpr int lastSizeUnit = 4;

// Takes both letter cases; -1 marks a character that is no hex digit.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

QString Utils::getUUID() {
    return QUuid::createUuid().toString(QUuid::Id128);
}

std::string Utils::computeSize(qint64 bytes) {
    if (bytes <= 0)
        return "0B";
    // The divisor is log10(1024), so this is the logarithm to base 1024, cut to a whole number:
    // 2621440 bytes give 6.4185 / 3.0103 = 2.13, so p is 2 and the result "2.5MB".
    int p = static_cast<int>(std::log10(static_cast<double>(bytes)) / 3.010299956639812);
    // Larger sizes stay in the last unit: 1024 to the fifth power is shown as "1024.0TB".
    if (p > lastSizeUnit)
        p = lastSizeUnit;
    const double value = static_cast<double>(bytes) / std::pow(1024.0, p);
    // to_chars, not snprintf: QCoreApplication sets the C locale from the
    // environment, and a German one would write "1,5KB".
    char text[64];
    const std::to_chars_result end =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
    // to_chars writes no terminating zero, so the end pointer sets the length.
    return std::string(text, end.ptr) + sizeUnits[p];
}

LString Utils::urlDecode(const LString &text) {
    LString out;
    const int n = text.getLength();
    for (int i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Both digits must lie inside the text. "%41" gives 4 * 16 + 1 = 65, an "A"; in "a%4"
            // only the "%" goes and the "4" is copied next, giving "a4".
            if (i + 2 < n) {
                const int high = hexValue(text[i + 1]);
                const int low = hexValue(text[i + 2]);
                if (high >= 0 && low >= 0) {
                    out += static_cast<char>(high * 16 + low);
                    i += 2;
                }
            }
            // A "%" without two hex digits after it is dropped.
        } else {
            out += c;
        }
    }
    return out;
}

bool Utils::isPhoto(const QString &name) {
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    const QString ext = name.mid(dot + 1);
    return ext == QLatin1String("jpg") || ext == QLatin1String("png") || ext == QLatin1String("bmp") ||
           ext == QLatin1String("jpeg");
}

int Utils::setVolum(int value) {
    if (value == -2) {
        Platform::setMasterMute(false);
        return 0;
    }
    if (value == -1) {
        Platform::setMasterMute(true);
        return 0;
    }
    if (value < 0 || value > 100)
        throw std::runtime_error("Invalid Arg");
    Platform::setMasterVolume(value / 100.0);
    return 1;
}

int Utils::volume() {
    return levelToPercent(Platform::masterVolume());
}

// The negated comparison also sends NaN to 0, which a plain "level <= 0.0" would let through to
// the rounding.
int Utils::levelToPercent(double level) {
    // Rounded, not "level x 100 + 1": that gave 101 at full volume, which
    // setVolum refuses, so an unmute could never restore it.
    if (!(level > 0.0))
        return 0;
    if (level >= 1.0)
        return 100;
    // 0.29 * 100.0 comes out just below 29 in binary floating point; cutting it would give 28,
    // rounding gives 29.
    return static_cast<int>(std::lround(level * 100.0));
}
