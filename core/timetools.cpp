/*
 * Reads the system clock as a number or as local text and pauses the calling thread; no state is
 * kept between calls.
 */
#include "core/timetools.h"

#include <chrono>
#include <ctime>
#include <thread>

qint64 TimeTools::getCurrentTime() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string TimeTools::getFormatTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the struct on this stack, so concurrent callers do not share a result as
    // they would with localtime.
    localtime_r(&now, &local);
    char text[32];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, n);
}

void TimeTools::sleep_ms(int milliseconds) {
    // Zero and negative values return at once.
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
