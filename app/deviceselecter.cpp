/*
 * Lists the devices the hub reports online, passes the clicked one to the callback, or copies a
 * device's details through a context menu. The constructor fills the list, then starts a polling
 * thread that emits sigUpdateList() when the online count differs from deviceCount; the rebuild
 * itself runs on the GUI thread. Closing sets the atomic flag and wakes the thread, and the
 * destructor joins it before the members it reads are gone.
 */
#include "app/deviceselecter.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCursor>
#include <QListWidgetItem>
#include <QMenu>
#include <QPointer>

#include <map>
#include <string>
#include <utility>

#include "app/deviceitem.h"
#include "app/deviceselecterthread.h"
#include "protocol/quillmar.h"
#include "ui_deviceselecter.h"

namespace {
constexpr int pickerWidth = 270;
constexpr int pickerHeight = 330;
constexpr int rowHeight = 50;
constexpr int rowMargin = 25;
// Marks the "all devices" row, which the context menu has to recognise because it stands for no
// single device.
constexpr int allDevicesMode = -1;
} // namespace

DeviceSelecter::DeviceSelecter(std::function<void(Device)> callback, bool withAllDevices, Quillmar *hub,
                               QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::DeviceSelecter>()), hub(hub), withAllDevices(withAllDevices),
      callback(std::move(callback)) {
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowCloseButtonHint);
    // Has to precede the first fill, which derives the row width from it: 270 - 25 = 245 pixels.
    setFixedSize(pickerWidth, pickerHeight);
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(tr("选择设备"));
    // Deleted on close, so that a picker's items are freed or handed on once.
    setAttribute(Qt::WA_DeleteOnClose);
    ui->selecterListWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    ui->selecterListWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    // The signal comes from the polling thread while this object lives in the GUI thread, so the
    // automatic connection queues the slot and widgets are touched in the GUI thread.
    connect(this, &DeviceSelecter::sigUpdateList, this, &DeviceSelecter::slotUpdateListUI);
    // Filling before the thread starts stores deviceCount, so the first poll compares with the
    // real rows and not with the initial 0.
    slotUpdateListUI();
    thread = std::make_unique<DeviceSelecterThread>(this, hub);
    thread->start();
}

DeviceSelecter::~DeviceSelecter() {
    stopPolling();
}

void DeviceSelecter::stopPolling() {
    // Set before wake(), because the woken thread tests this flag. In the opposite order it could
    // find false and sleep out the rest of its pause.
    closed.store(true);
    if (thread) {
        thread->wake();
        // The thread uses the picker through a raw pointer, so it has to end before destruction
        // goes on.
        thread->wait();
    }
}

void DeviceSelecter::closeEvent(QCloseEvent *event) {
    // Tells the thread to end without blocking the GUI here; the destructor does the waiting.
    closed.store(true);
    if (thread)
        thread->wake();
    event->accept();
}

void DeviceSelecter::slotUpdateListUI() {
    QListWidget *list = ui->selecterListWidget;
    // The row widgets go with their items, so a DeviceItem pointer must not be kept across a
    // rebuild.
    list->clear();
    if (withAllDevices) {
        Device all;
        all.setDevName(tr("所有设备"));
        all.setDevIp(QString());
        all.setDevMode(allDevicesMode);
        auto *item = new QListWidgetItem(list);
        item->setSizeHint(QSize(width() - rowMargin, rowHeight));
        auto *row = new DeviceItem(list);
        row->setDevice(all);
        list->setItemWidget(item, row);
    }
    std::map<std::string, Device> online;
    {
        // The stored hub pointer is compared, not dereferenced: if the hub is gone or another one
        // has taken its place, the map stays empty. The block ends the lease before the rows are
        // built.
        const Quillmar::Use lease = Quillmar::use();
        if (lease && lease.get() == hub)
            online = lease->copyOnLineDevices();
    }
    for (const auto &entry : online) {
        auto *item = new QListWidgetItem(list);
        item->setSizeHint(QSize(width() - rowMargin, rowHeight));
        auto *row = new DeviceItem(list);
        row->setDevice(entry.second);
        list->setItemWidget(item, row);
    }
    list->update();
    // Counts online devices without the "all devices" row, since the thread compares it with the
    // hub's count. Three devices plus that row show four rows but store 3; storing 4 would ask for
    // a rebuild on every poll.
    deviceCount.store(static_cast<int>(online.size()));
}

void DeviceSelecter::on_selecterListWidget_itemClicked(QListWidgetItem *item) {
    auto *row = qobject_cast<DeviceItem *>(ui->selecterListWidget->itemWidget(item));
    if (row == nullptr)
        return;
    // Copied first, so the callback works on a value that does not depend on the row.
    const Device device = row->getDevice();
    callback(device);
    close();
}

QString DeviceSelecter::webAddressOf(const Device &device) {
    return QStringLiteral("http://") + device.getDevIp() + QStringLiteral(":") +
           QString::number(device.getDevPort());
}

QString DeviceSelecter::summaryOf(const Device &device) {
    // A negative level is written as 0%.
    const int level = device.getBatteryLevel() < 0 ? 0 : device.getBatteryLevel();
    const QStringList lines{
        tr("设备名称: ") + device.getDevName(),
        tr("设备电量: ") + QString::number(level) + QStringLiteral("%"),
        tr("是否在充电: ") + (device.getChargeStatus() == 1 ? tr("是") : tr("否")),
        tr("设备IP: ") + device.getDevIp(),
        tr("网页地址: http://") + device.getDevIp() + QStringLiteral(":") +
            QString::number(device.getDevPort()),
    };
    return lines.join(QLatin1Char('\n'));
}

void DeviceSelecter::on_selecterListWidget_customContextMenuRequested(const QPoint &pos) {
    QListWidgetItem *item = ui->selecterListWidget->itemAt(pos);
    if (item == nullptr)
        return;
    auto *row = qobject_cast<DeviceItem *>(ui->selecterListWidget->itemWidget(item));
    if (row == nullptr || row->getDevice().getDevMode() == allDevicesMode)
        return;
    // The menu's event loop may run a queued rebuild that deletes the row.
    const Device device = row->getDevice();

    // Owned by the picker as well, so it goes with a picker deleted meanwhile.
    const QPointer<QMenu> menu = new QMenu(this);
    const QAction *copyIp = menu->addAction(tr("复制IP"));
    const QAction *copyName = menu->addAction(tr("复制名称"));
    const QAction *copyWeb = menu->addAction(tr("复制网页地址"));
    const QAction *copyAll = menu->addAction(tr("复制所有"));
    const QPointer<DeviceSelecter> self(this);
    const QAction *chosen = menu->exec(QCursor::pos());
    // The picker was deleted while the menu was open: no member may be touched, and the menu went
    // with its parent.
    if (self.isNull())
        return;
    delete menu.data();
    // A dismissed menu leaves the clipboard unchanged and the picker open.
    if (chosen == nullptr)
        return;
    QString text;
    if (chosen == copyIp)
        text = device.getDevIp();
    else if (chosen == copyName)
        text = device.getDevName();
    else if (chosen == copyWeb)
        text = webAddressOf(device);
    else if (chosen == copyAll)
        text = summaryOf(device);
    QApplication::clipboard()->setText(text);
    close();
}
