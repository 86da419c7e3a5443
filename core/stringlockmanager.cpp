#include "core/stringlockmanager.h"

#include <map>

namespace {

struct LockRegistry {
    std::map<std::string, std::mutex> stringLocks;
    std::mutex mutex_;
};

// Never destroyed: a thread still running during static destruction (a
// detached send, a pool worker) must not lock a freed mutex. Built on first
// use, so no static initialisation order matters either.
LockRegistry &registry() {
    static LockRegistry *const instance = new LockRegistry();
    return *instance;
}

} // namespace

std::mutex &StringLockManager::getStringLock(const std::string &name) {
    LockRegistry &r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex_);
    // std::map nodes never move, so the reference stays valid.
    return r.stringLocks[name];
}
