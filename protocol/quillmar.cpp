/*
 * Builds the peer service's servers, web service and thread pool, publishes the hub through one
 * global pointer, and takes everything down in a fixed order. Threads outside the pool borrow the
 * hub through counted Use objects, and the destructor waits until that count is zero. Shutdown
 * then closes the sockets, joins the pool and only afterwards frees the servers.
 */
#include "protocol/quillmar.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/config.h"
#include "core/networldutils.h"
#include "core/stringlockmanager.h"
#include "core/tcpserver.h"
#include "core/threadpool.h"
#include "core/udpserver.h"
#include "protocol/peerlimits.h"
#include "protocol/quillmarwindowsignals.h"

namespace {
std::atomic<Quillmar *> instance{nullptr};

// Counts the threads outside the pool that hold the hub through Quillmar::Use;
// the destructor waits for them after clearing the instance.
std::mutex usersMutex;
std::condition_variable usersGone;
int users = 0;
} // namespace

Quillmar::Use::~Use() {
    release();
}

// The count moves with the pointer: users stays the same, and the emptied source releases nothing.
Quillmar::Use::Use(Use &&other) noexcept : hub(other.hub) {
    other.hub = nullptr;
}

Quillmar::Use &Quillmar::Use::operator=(Use &&other) noexcept {
    if (this != &other) {
        release();
        hub = other.hub;
        other.hub = nullptr;
    }
    return *this;
}

// Clearing hub first makes a second call do nothing, so each Use lowers the count once.
void Quillmar::Use::release() {
    if (hub == nullptr)
        return;
    hub = nullptr;
    const std::lock_guard<std::mutex> lock(usersMutex);
    --users;
    if (users == 0)
        usersGone.notify_all();
}

Quillmar::Quillmar(QuillmarWindowSignals *window, const WebServiceFactory &makeWebService)
    : window(window), fileServer(this), fileSend(this), deviceManager(this), udpProtocol(this),
      tcpProtocol(this), legacyFileTransfer(this) {
    {
        const std::lock_guard<std::mutex> lock(usersMutex);
        instance.store(this);
    }
    const Config::Snapshot settings = Config::instance()->snapshot();
    // Must be set before updateMDevices(), which stamps this port on every local device.
    tcpPortAtStart = settings.tcpPort;
    udpPortAtStart = settings.udpPort;
    updateMDevices();
    if (window != nullptr)
        window->updateWebServiceIp();

    udpServer = std::make_unique<UDPServer>(udpPortAtStart);
    tcpServer = std::make_unique<TCPServer>(tcpPortAtStart);
    tcpServer->bind();
    if (makeWebService)
        httpServer = makeWebService(this);
    threadPool = std::make_unique<ThreadPool>(PeerLimits::poolWorkers, PeerLimits::maxPoolWorkers,
                                              std::chrono::milliseconds(PeerLimits::poolIdleWorkerMs));

    // Iterates over a copy, so the device list's lock is not held during the notices.
    for (const Device &local : getMDevices())
        deviceManager.noticeDeviceOnLineByIp(local.getDevBrotIp());
}

Quillmar::~Quillmar() {
    {
        std::unique_lock<std::mutex> lock(usersMutex);
        instance.store(nullptr);
        // The wait gives up the mutex so that release() can lower the count. With the instance
        // already cleared, use() adds no new holders and the count can only fall.
        usersGone.wait(lock, [] { return users == 0; });
    }
    // Without close() the loops would never end and the pool would wait forever.
    if (running.load())
        close();
    // Drained and joined first: the loops and connection tasks use every
    // member below.
    threadPool.reset();
    httpServer.reset();
    tcpServer.reset();
    udpServer.reset();
}

void Quillmar::close() {
    for (const Device &local : getMDevices())
        deviceManager.noticeDeviceOffLineByIp(local.getDevBrotIp());
    // Cleared before the sockets close, so a loop woken by the closing can already read false.
    running.store(false);
    if (udpServer)
        udpServer->close();
    if (tcpServer)
        tcpServer->close();
    tcpProtocol.shutdownOpenConnections();
    if (httpServer)
        httpServer->closeConversations();
}

// Takes no count: the destructor does not wait for whoever holds this pointer.
Quillmar *Quillmar::getInstance() {
    return instance.load();
}

// Load and increment share the lock with the destructor's clearing. A caller that comes first
// raises users from 0 to 1 and is waited for; one that comes later gets an empty Use.
Quillmar::Use Quillmar::use() {
    const std::lock_guard<std::mutex> lock(usersMutex);
    Quillmar *const hub = instance.load();
    if (hub == nullptr)
        return Use();
    ++users;
    return Use(hub);
}

std::map<std::string, Device> Quillmar::copyOnLineDevices() const {
    return deviceManager.copyOnlineDevices();
}

void Quillmar::reportChatItem(const WebChatItem &item) const {
    if (httpServer)
        httpServer->reportChatItem(item);
}

std::vector<Device> Quillmar::getMDevices() const {
    const std::lock_guard<std::mutex> lock(StringLockManager::getStringLock(LockNames::mDevicesMutex));
    return mDevices;
}

// The list is swapped whole under the lock, so getMDevices() copies either the old list or the new
// one, never a device without its port.
void Quillmar::updateMDevices() {
    const std::lock_guard<std::mutex> lock(StringLockManager::getStringLock(LockNames::mDevicesMutex));
    std::vector<Device> devices = NetWorldUtils::getDevices();
    for (Device &device : devices)
        device.setDevPort(tcpPortAtStart);
    mDevices = std::move(devices);
}
