#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>

#include <memory>
#include <vector>

#include "app/orderedworker.h"
#include "app/receivequeue.h"
#include "app/workerthreads.h"
#include "core/device.h"
#include "core/lfile.h"
#include "protocol/quillmarwindowsignals.h"

class About;
class Message;
class MessageFile;
class QListWidgetItem;
class Setting;
class QSystemTrayIcon;
class SmoothScrollHandler;
struct AcceptFiles;

namespace Ui {
class QuillmarWindow;
}

// The one main window: chat list, input area, web-service check box and
// address, tray icon. Workers reach it only through the seven signals of its
// QuillmarWindowSignals, whose slots here run on the GUI thread.
class QuillmarWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit QuillmarWindow(QWidget *parent = nullptr);
    ~QuillmarWindow() override;

    QuillmarWindow(const QuillmarWindow &) = delete;
    QuillmarWindow &operator=(const QuillmarWindow &) = delete;

    static QuillmarWindow *getInstance();

    // The signal object that the hub and the workers emit on.
    QuillmarWindowSignals *windowSignals() const { return signalObject.get(); }

    void updateWebServiceIp();
    // The address the label shows, empty while the web service is off or no address exists.
    QString webAddress() const;
    void setWindowToTopLayer();
    void showDeviceSelecter(std::vector<LFile *> &files);
    void createTrayIcon();
    void closeTrayIcon();
    bool hasTrayIcon() const { return trayIcon != nullptr; }

    // Quitting: cancels the running transfers shown in the list and waits for
    // the window's send and answer threads. main calls it after the event
    // loop, before the hub is destroyed.
    void stopTransfers();
    // Quitting, once the hub is gone and nothing emits any more: takes the
    // slot calls still queued for the window and stores every text received
    // but not yet shown, in batches, so that the next start finds them.
    void drainReceived();
    // Texts received and waiting for their turn to be shown and stored.
    int pendingTexts() const { return static_cast<int>(received.size()); }

    // The list keeps the widgets of at most maxRows rows: past that the
    // oldest go until keptRows remain, and scrolling up pages them back in.
    static constexpr int maxRows = 300;
    static constexpr int keptRows = 200;

    // Rows of the chat list (first = oldest shown).
    int rowCount() const;
    Message *rowWidget(int row) const;
    MessageFile *findFileItem(const QString &uuid) const;

    void dealMessage(Message *message, QListWidgetItem *item);
    // Appends the rows of several widgets at once, in order.
    void dealMessages(const std::vector<Message *> &messages);
    void insertMessage(Message *message, QListWidgetItem *item);
    void loadData();

    // Typed texts handed to the peer service and not yet sent.
    int pendingTextSends() const { return textSender.pending(); }
    // The device button's choice; an empty address means all devices.
    const Device &getChosenDevice() const { return chosenDevice; }

signals:
    // The items offered in a device picker as it opens: their paths (empty
    // for a pasted picture), names and sizes.
    void filesOffered(QStringList paths, QStringList names, QVariantList sizes);

public slots:
    void newMessage(Device device, QString message, bool isLeft);
    void newWebClient(QString token, QString ip);
    void recviceFile(LFile *lFile, const QString &uuid, QString message, QString userName, mlong fileSize,
                     bool left, bool isFile, bool completed);
    void recviceFileProgress(const QString &uuid, int progress);
    void recviceFileSuccess(const QString &uuid, bool completed, const QString &filePath);
    void requstRecvFiles(AcceptFiles *acceptFiles);
    void copyText(QString text);

    void updateSetting();
    void onScroll(int value);

private slots:
    void on_sendButton_clicked();
    void on_select_send_devices_clicked();
    void on_select_files_clicked();
    void on_select_directorys_clicked();
    void on_setting_triggered();
    void on_actionabout_triggered();
    void on_webService_clicked();
    void on_actionclaerAll_triggered();
    void on_actionclearMessage_triggered();
    void on_actionclearFile_triggered();
    void on_chatListWidget_itemDoubleClicked(QListWidgetItem *item);
    void on_chatListWidget_customContextMenuRequested(const QPoint &pos);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *e) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // Filled in by later issues: the update check, the text-edit menu, the
    // settings dialog, the about box, the copy dialog, sending typed texts and
    // the browser token store.
    void startUpdateCheck();
    void installTextEditMenu();
    void openSettingDialog();
    void openAboutBox();
    void showCopyDialog(const QString &text);
    void sendMessage(bool copy);
    // Paste: a picture, file links, other links' paths or text; returns true.
    bool getClipboard();
    void approveWebClient(const QString &token, const QString &ip);

    bool askOffer(const QString &deviceName, int count);
    void answerOffer(AcceptFiles *acceptFiles, bool accept);
    void openItemPath(const QString &path);
    void showInFolder(const QString &path);
    void deleteRow(int row);
    void removeRows(const std::vector<int> &rows);
    void layoutInputArea();
    void scrollToBottom();
    void lineBreakAtCursor();
    void appendToInput(const QString &text);
    // File items for the paths that exist, offered in a device picker.
    void offerPaths(const QStringList &paths);
    void offerFromDialog(const QString &title, int fileMode);
    void startFileSend(const Device &device, std::shared_ptr<std::vector<std::unique_ptr<LFile>>> items);
    void stopSends();
    void showReceived();
    void trimRows();
    // Clearing texts or files also clears those the list has released.
    void deleteReleased(bool files);
    void storeWaiting();

    // Created first: the signals must exist before anything can emit.
    std::unique_ptr<QuillmarWindowSignals> signalObject;
    std::unique_ptr<Ui::QuillmarWindow> ui;
    Device chosenDevice;
    QSystemTrayIcon *trayIcon = nullptr;
    SmoothScrollHandler *scrollHandler = nullptr;
    int pageSize = 10;
    int pagesLoaded = 0;
    bool loading = false;
    // The store's row of the oldest item shown: older pages are taken above it.
    qint64 oldestRow = -1;
    // The store's row of the oldest item ever released from the list, or -1:
    // the records from there up to oldestRow were shown and are not now.
    qint64 releasedFrom = -1;
    bool historyLoaded = false;
    // Open while shown, deleted on close.
    QPointer<About> aboutBox;
    QPointer<Setting> settingDialog;
    WorkerThreads workers;
    // Typed texts leave in the order typed, off the GUI thread.
    OrderedWorker textSender;
    ReceiveQueue received;
    // Shows the next texts in turn once the event loop is free again.
    QTimer receiveTimer;
    // Set by drainReceived(): the transfers and the hub are gone, and no
    // question is asked any more.
    bool closing = false;
};
