#include "app/deviceselecterthread.h"

#include <chrono>

#include "app/deviceselecter.h"
#include "protocol/quillmar.h"

namespace {
constexpr std::chrono::seconds pollPause{1};
} // namespace

DeviceSelecterThread::DeviceSelecterThread(DeviceSelecter *selecter, Quillmar *hub)
    : selecter(selecter), hub(hub) {}

void DeviceSelecterThread::wake() {
    // Taking the lock orders the flag before a waiter's test of it.
    const std::lock_guard<std::mutex> lock(mutex);
    woken.notify_all();
}

void DeviceSelecterThread::run() {
    while (!selecter->isClose()) {
        {
            // A lease per cycle: the hub may go away while the picker is open.
            const Quillmar::Use lease = Quillmar::use();
            if (lease && lease.get() == hub &&
                static_cast<int>(lease->copyOnLineDevices().size()) != selecter->getDeviceCount())
                emit selecter->sigUpdateList();
        }
        std::unique_lock<std::mutex> lock(mutex);
        woken.wait_for(lock, pollPause, [this] { return selecter->isClose(); });
    }
}
