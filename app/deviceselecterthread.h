#pragma once

#include <QThread>

#include <condition_variable>
#include <mutex>

class DeviceSelecter;
class Quillmar;

// Compares the online count with the picker's rows once a second and asks
// for a rebuild when they differ; ends when the picker closes.
class DeviceSelecterThread : public QThread {
public:
    DeviceSelecterThread(DeviceSelecter *selecter, Quillmar *hub);

    // Ends the current pause at once; the caller has set the picker's closed flag.
    void wake();

protected:
    void run() override;

private:
    DeviceSelecter *selecter;
    Quillmar *hub;
    std::mutex mutex;
    std::condition_variable woken;
};
