#pragma once

#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

#include "core/device.h"

class DeviceSelecterThread;
class QListWidgetItem;
class Quillmar;

namespace Ui {
class DeviceSelecter;
}

// Application-modal picker of one online device (optionally "all devices").
// A click hands a copy of the row's device to the callback and closes the
// picker; a closed picker deletes itself once its polling thread has ended.
class DeviceSelecter : public QWidget {
    Q_OBJECT

public:
    DeviceSelecter(std::function<void(Device)> callback, bool withAllDevices, Quillmar *hub, QWidget *parent);
    ~DeviceSelecter() override;

    DeviceSelecter(const DeviceSelecter &) = delete;
    DeviceSelecter &operator=(const DeviceSelecter &) = delete;

    int getDeviceCount() const { return deviceCount.load(); }
    bool isClose() const { return closed.load(); }

    // The texts of the copy menu's actions for one device.
    static QString webAddressOf(const Device &device);
    static QString summaryOf(const Device &device);

signals:
    void sigUpdateList();

public slots:
    void slotUpdateListUI();

private slots:
    void on_selecterListWidget_itemClicked(QListWidgetItem *item);
    void on_selecterListWidget_customContextMenuRequested(const QPoint &pos);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void stopPolling();

    std::atomic<int> deviceCount{0};
    std::unique_ptr<Ui::DeviceSelecter> ui;
    Quillmar *hub;
    std::atomic<bool> closed{false};
    bool withAllDevices;
    std::unique_ptr<DeviceSelecterThread> thread;
    std::function<void(Device)> callback;
};
