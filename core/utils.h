#pragma once

#include <QString>
#include <QtGlobal>

#include <string>

class LString;

// Identifiers, display sizes, URL decoding, the picture test and the master volume.
class Utils {
public:
    Utils() = delete;

    // A random (version 4) UUID as 32 lower-case hex digits, without braces or dashes.
    static QString getUUID();
    // bytes in the largest of B, KB, MB, GB, TB (powers of 1024) that keeps the
    // number at 1 or more, with one decimal: 1536 gives "1.5KB"; bytes <= 0 give "0B".
    static std::string computeSize(qint64 bytes);
    // "+" becomes a blank, "%" and two hex digits become that byte, any other "%" is dropped.
    static LString urlDecode(const LString &text);
    // Whether the text after the last "." is jpg, png, bmp or jpeg (case-sensitive).
    static bool isPhoto(const QString &name);

    // -2 unmutes and -1 mutes (both return 0); 0 to 100 sets the master level and
    // returns 1. Throws std::runtime_error naming the failed step, "Invalid Arg"
    // for any other value.
    static int setVolum(int value);
    // The master level rounded to the nearest whole percent, 0 to 100. Throws
    // std::runtime_error naming the failed step.
    static int volume();
    // The rounding of volume(): a level of 0.0 .. 1.0 as a whole percent.
    static int levelToPercent(double level);
};
