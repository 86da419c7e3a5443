#ifndef QUILLMAR_CORE_STRINGLOCKMANAGER_H
#define QUILLMAR_CORE_STRINGLOCKMANAGER_H

#include <mutex>
#include <string>

// Process-wide mutexes looked up by name, so that code in different classes
// can guard one shared structure by agreeing on a text. Names in use:
// "mDevicesMutex", "mMapMutex", "websockets", "addMessage".
class StringLockManager {
public:
    StringLockManager() = delete;

    // The mutex registered under name (created on first request); valid
    // until the process exits. Plain and non-recursive.
    static std::mutex &getStringLock(const std::string &name);
};

#endif
