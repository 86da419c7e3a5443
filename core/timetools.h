#pragma once

#include <QtGlobal>

#include <string>

class TimeTools {
public:
    TimeTools() = delete;

    // Wall-clock milliseconds since 1970-01-01 UTC.
    static qint64 getCurrentTime();
    // Local time as "%Y-%m-%d %H:%M:%S".
    static std::string getFormatTime();
    // Blocks the calling thread.
    static void sleep_ms(int milliseconds);
};
