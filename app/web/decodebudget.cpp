#include "app/web/decodebudget.h"

#include <algorithm>
#include <utility>

DecodeBudget::Place::~Place() {
    release();
}

DecodeBudget::Place::Place(Place &&other) noexcept
    : budget(std::exchange(other.budget, nullptr)), bytes(std::exchange(other.bytes, 0)) {}

DecodeBudget::Place &DecodeBudget::Place::operator=(Place &&other) noexcept {
    if (this != &other) {
        release();
        budget = std::exchange(other.budget, nullptr);
        bytes = std::exchange(other.bytes, 0);
    }
    return *this;
}

void DecodeBudget::Place::release() {
    if (budget)
        std::exchange(budget, nullptr)->give(bytes);
    bytes = 0;
}

DecodeBudget::DecodeBudget(qint64 capacity) : total(std::max<qint64>(capacity, 1)) {}

DecodeBudget &DecodeBudget::instance() {
    static DecodeBudget budget(processBytes);
    return budget;
}

DecodeBudget::Place DecodeBudget::take(qint64 bytes, Clock::time_point deadline) {
    const qint64 share = std::clamp<qint64>(bytes, 0, total);
    std::unique_lock<std::mutex> lock(mutex);
    ++waiters;
    const bool fits = freed.wait_until(lock, deadline, [&] { return used + share <= total; });
    --waiters;
    if (!fits)
        return Place();
    used += share;
    return Place(this, share);
}

std::chrono::milliseconds DecodeBudget::waitBound() const {
    return std::chrono::milliseconds(waitMs.load());
}

void DecodeBudget::setWaitBound(std::chrono::milliseconds bound) {
    waitMs.store(std::max<qint64>(bound.count(), 0));
}

qint64 DecodeBudget::inUse() const {
    std::lock_guard<std::mutex> lock(mutex);
    return used;
}

int DecodeBudget::waiting() const {
    std::lock_guard<std::mutex> lock(mutex);
    return waiters;
}

void DecodeBudget::give(qint64 bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        used -= bytes;
    }
    freed.notify_all();
}
