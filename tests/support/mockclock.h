#pragma once

// A steady clock that moves only when the test moves it, for the classes that
// take their clock as a function; safe to read from every thread.

#include <atomic>
#include <chrono>
#include <functional>

class MockClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    TimePoint now() const { return start + std::chrono::milliseconds(offsetMs.load()); }
    void advance(std::chrono::milliseconds by) { offsetMs += by.count(); }
    // The clock to hand over; it reads this object, which must outlive it.
    std::function<TimePoint()> function() const {
        return [this] { return now(); };
    }

private:
    const TimePoint start = std::chrono::steady_clock::now();
    std::atomic<long long> offsetMs{0};
};
