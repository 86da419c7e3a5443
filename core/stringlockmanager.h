#ifndef QUILLMAR_CORE_STRINGLOCKMANAGER_H
#define QUILLMAR_CORE_STRINGLOCKMANAGER_H

#include <mutex>
#include <string>

// The names of the process-wide locks, one constant each: a name typed again
// at a call site could differ by a letter and silently make a second lock.
namespace LockNames {
// The hub's local address list.
inline constexpr char mDevicesMutex[] = "mDevicesMutex";
// The online-device map (taken only inside DeviceManager).
inline constexpr char mMapMutex[] = "mMapMutex";
// The open browser conversations.
inline constexpr char websockets[] = "websockets";
// Inserts into the message store.
inline constexpr char addMessage[] = "addMessage";
} // namespace LockNames

// Process-wide mutexes looked up by name, so that code in different classes
// can guard one shared structure by agreeing on a name from LockNames.
class StringLockManager {
public:
    StringLockManager() = delete;

    // The mutex registered under name (created on first request); valid
    // until the process exits. Plain and non-recursive.
    static std::mutex &getStringLock(const std::string &name);
};

#endif
