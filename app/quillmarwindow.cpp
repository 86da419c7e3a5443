#include "app/quillmarwindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QListWidgetItem>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPersistentModelIndex>
#include <QScrollBar>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTextCursor>
#include <QUrl>

#include <algorithm>
#include <optional>
#include <thread>

#include "app/about.h"
#include "app/appfont.h"
#include "app/clipboardurls.h"
#include "app/copyabletextdialog.h"
#include "app/deviceselecter.h"
#include "app/edittexteventfilter.h"
#include "app/message.h"
#include "app/messagedb.h"
#include "app/messagefile.h"
#include "app/messagerecord.h"
#include "app/setting.h"
#include "app/singleinstance.h"
#include "app/smoothscrollhandler.h"
#include "app/terminalnotice.h"
#include "app/themedicon.h"
#include "app/updatechecker.h"
#include "app/web/approvalquestions.h"
#include "app/windowraiser.h"
#include "core/config.h"
#include "core/mutils.h"
#include "core/platform/platform.h"
#include "core/tcpclient.h"
#include "core/utils.h"
#include "protocol/acceptfiles.h"
#include "protocol/quillmar.h"
#include "ui_quillmarwindow.h"

namespace {
QuillmarWindow *quillmarWindow = nullptr;

constexpr int scrollStep = 30;
constexpr int inputMargin = 10;
// Time one turn of showing received texts may take before the event loop
// runs again (painting, input, quitting).
constexpr qint64 receiveTurnMs = 40;
// Records per transaction when the texts still waiting are stored at quit.
constexpr std::size_t drainBatch = 500;
// How often an open browser-access box looks whether its question expired.
constexpr int questionCheckMs = 1000;

// Exactly a text bubble or exactly a file item: a file item is also a Message.
bool isTextItem(const Message *widget) {
    return widget->metaObject() == &Message::staticMetaObject;
}
bool isFileItem(const Message *widget) {
    return widget->metaObject() == &MessageFile::staticMetaObject;
}

void styleQuestion(QMessageBox &box) {
    box.setWindowIcon(QIcon(QStringLiteral(":/img/ic_launcher.png")));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
    // The texts carry names and addresses from the network: never HTML.
    box.setTextFormat(Qt::PlainText);
}

// The browser-access box goes once its question expires unanswered.
void closeWhenExpired(QMessageBox &box, const QString &token, const QString &ip) {
    auto *check = new QTimer(&box);
    QObject::connect(check, &QTimer::timeout, &box, [&box, token, ip] {
        if (!ApprovalQuestions::instance().isOpen(ip, token)) {
            box.reject();
        }
    });
    check->start(questionCheckMs);
}
} // namespace

QuillmarWindow *QuillmarWindow::getInstance() {
    return quillmarWindow;
}

QuillmarWindow::QuillmarWindow(QWidget *parent)
    : QMainWindow(parent), signalObject(std::make_unique<QuillmarWindowSignals>()),
      ui(std::make_unique<Ui::QuillmarWindow>()) {
    quillmarWindow = this;
    startUpdateCheck();
    ui->setupUi(this);
    ui->select_send_devices->setFont([this] {
        QFont font = ui->select_send_devices->font();
        font.setFamilies(AppFont::withCjkFallback(QStringLiteral("Microsoft Yahei")));
        return font;
    }());
    // The form's pictures are the light theme's: the icons follow the theme.
    new ThemedIcon(ui->select_send_devices, QStringLiteral(":/img/devices.png"));
    new ThemedIcon(ui->select_files, QStringLiteral(":/img/file.png"));
    new ThemedIcon(ui->select_directorys, QStringLiteral(":/img/folder.png"));
    new ThemedIcon(ui->sendButton, QStringLiteral(":/img/send.png"));

    ui->chatListWidget->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    ui->chatListWidget->setSelectionMode(QAbstractItemView::NoSelection);
    connect(ui->chatListWidget->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &QuillmarWindow::onScroll);

    ui->textEdit->installEventFilter(this);
    ui->widget->installEventFilter(this);
    scrollHandler = new SmoothScrollHandler(ui->chatListWidget, scrollStep, ui->chatListWidget);
    ui->chatListWidget->viewport()->installEventFilter(scrollHandler);
    connect(scrollHandler, &SmoothScrollHandler::topReached, this, &QuillmarWindow::loadData);
    installTextEditMenu();

    ui->textEdit->setAcceptDrops(false);
    ui->textEdit->setAcceptRichText(false);
    ui->chatListWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    const Config::Snapshot settings = Config::instance()->snapshot();
    ui->webService->setChecked(settings.web_service);

    setAcceptDrops(true);
    setWindowIcon(QIcon(QStringLiteral(":/img/ic_launcher.png")));
    setMinimumSize(600, 600);

    // The argument types are registered by the signal object's constructor.
    QuillmarWindowSignals *s = signalObject.get();
    connect(s, SIGNAL(sigNewMessage(Device, QString, bool)), this, SLOT(newMessage(Device, QString, bool)));
    connect(s, SIGNAL(sigNewWebClient(QString, QString)), this, SLOT(newWebClient(QString, QString)));
    connect(s, SIGNAL(sigRecviceFile(LFile *, QString, QString, QString, mlong, bool, bool, bool)), this,
            SLOT(recviceFile(LFile *, QString, QString, QString, mlong, bool, bool, bool)));
    connect(s, SIGNAL(sigRecviceFileProgress(QString, int)), this, SLOT(recviceFileProgress(QString, int)));
    connect(s, SIGNAL(sigRecviceFileSuccess(QString, bool, QString)), this,
            SLOT(recviceFileSuccess(QString, bool, QString)));
    connect(s, SIGNAL(sigRequstRecvFiles(AcceptFiles *)), this, SLOT(requstRecvFiles(AcceptFiles *)));
    connect(s, SIGNAL(sigCopyText(QString)), this, SLOT(copyText(QString)));
    s->setUpdateWebServiceIp([this] { updateWebServiceIp(); });
    receiveTimer.setSingleShot(true);
    receiveTimer.setInterval(0);
    connect(&receiveTimer, &QTimer::timeout, this, &QuillmarWindow::showReceived);

    // The bubbles take their width from the chat list once, when they are
    // built: lay the hidden window out first so that the history loaded now
    // sees the list's real width rather than a fresh widget's default.
    layout()->activate();
    ui->centralWidget->layout()->activate();
    loadData();
    scrollToBottom();

    mUtils::setFileAssociation(settings.contextMenu);
    if (settings.allow_background_running) {
        createTrayIcon();
    }
}

QuillmarWindow::~QuillmarWindow() {
    stopTransfers();
    // What is still waiting goes to the store, not away with the window.
    closing = true;
    receiveTimer.stop();
    storeWaiting();
    if (signalObject) {
        signalObject->setUpdateWebServiceIp({});
    }
    // The scroll handler and the rows go with the chat list, their parent; the
    // transfer items behind the rows are not ours.
}

// ---- Hooks that later issues fill in ----

void QuillmarWindow::startUpdateCheck() {
    UpdateChecker::check(this, false);
}

void QuillmarWindow::installTextEditMenu() {
    EditTextEventFilter::install(ui->textEdit);
}

void QuillmarWindow::openSettingDialog() {
    // One at a time: a second use of the entry brings the open one forward.
    if (settingDialog.isNull()) {
        settingDialog = new Setting(this);
        settingDialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(settingDialog, &Setting::sigUpdateSetting, this, &QuillmarWindow::updateSetting);
    }
    settingDialog->show();
    settingDialog->raise();
    settingDialog->activateWindow();
}

void QuillmarWindow::openAboutBox() {
    // One at a time: a second use of the entry brings the open one forward.
    if (aboutBox.isNull()) {
        aboutBox = new About(this);
        aboutBox->setAttribute(Qt::WA_DeleteOnClose);
    }
    aboutBox->show();
    aboutBox->raise();
    aboutBox->activateWindow();
}

void QuillmarWindow::showCopyDialog(const QString &text) {
    CopyableTextDialog dialog(text);
    dialog.show();
    dialog.exec();
}

void QuillmarWindow::sendMessage(bool copy) {
    const QString text = ui->textEdit->toPlainText();
    if (text.isEmpty()) {
        return;
    }
    ui->textEdit->clear();
    auto *item = new Message(text, Config::instance()->snapshot().userName, 2, false,
                             ui->chatListWidget->parentWidget());
    item->setUuid(Utils::getUUID());
    dealMessage(item, new QListWidgetItem());
    scrollToBottom();

    // Decided by the address: a peer may well have an empty name.
    std::optional<Device> target;
    if (!chosenDevice.getDevIp().isEmpty()) {
        target = chosenDevice;
    }
    // A long text opens a TCP connection: never on the GUI thread.
    textSender.post([target, text, copy] {
        const Quillmar::Use hub = Quillmar::use();
        if (hub) {
            hub->udpProtocol.broadcastMessage(target ? &*target : nullptr, text, copy, true);
        }
    });
    ui->textEdit->setFocus(Qt::OtherFocusReason);
    MessageDB::instance().addMessage(item);
}

void QuillmarWindow::approveWebClient(const QString &token, const QString &ip) {
    // Stores nothing for a question that expired meanwhile.
    ApprovalQuestions::instance().approve(ip, token);
}

void QuillmarWindow::showDeviceSelecter(std::vector<LFile *> &files) {
    // The picker's callback owns the items until a pick hands them to a send;
    // a picker closed without a pick frees them with itself.
    auto items = std::make_shared<std::vector<std::unique_ptr<LFile>>>();
    QStringList paths;
    QStringList names;
    QVariantList sizes;
    for (LFile *file : files) {
        if (file == nullptr) {
            continue;
        }
        items->emplace_back(file);
        paths.append(file->getPath());
        names.append(file->getFileName());
        sizes.append(static_cast<qint64>(file->getFileSize()));
    }
    files.clear();
    auto *picker = new DeviceSelecter(
        [this, items](const Device &device) {
            if (!items->empty()) {
                startFileSend(device,
                              std::make_shared<std::vector<std::unique_ptr<LFile>>>(std::move(*items)));
                items->clear();
            }
        },
        false, Quillmar::getInstance(), this);
    picker->show();
    emit filesOffered(paths, names, sizes);
}

void QuillmarWindow::startFileSend(const Device &device,
                                   std::shared_ptr<std::vector<std::unique_ptr<LFile>>> items) {
    // A tracked worker, not a detached thread: quitting joins it before the
    // hub goes, and the hub's close shuts its connection down.
    workers.start([device, items] {
        const Quillmar::Use hub = Quillmar::use();
        if (!hub) {
            return;
        }
        std::vector<LFile *> handed;
        handed.reserve(items->size());
        for (std::unique_ptr<LFile> &item : *items) {
            handed.push_back(item.release());
        }
        items->clear();
        // The send entry owns the items from here on and frees them.
        hub->legacyFileTransfer.sendFile(device, handed, static_cast<int>(handed.size()));
    });
}

void QuillmarWindow::stopSends() {
    // Connections of sends still waiting on a silent peer are shut down, so
    // that the joins below return at once.
    if (Quillmar *hub = Quillmar::getInstance()) {
        hub->tcpProtocol.connections().shutdownAll();
    }
    textSender.stop();
}

// ---- Slots of the signals ----

void QuillmarWindow::newMessage(Device device, QString message, bool isLeft) {
    // Queued per peer and shown in turns by showReceived(): this slot costs
    // the same however many texts wait, and one peer's flood does not hold
    // back another peer's text.
    const QString peer = device.getDevIp() + QLatin1Char(':') + QString::number(device.getDevPort());
    received.push(peer, MessageRecord::text(Utils::getUUID(), message, device.getDevName(),
                                            device.getDevMode(), isLeft));
    if (!closing && !receiveTimer.isActive()) {
        receiveTimer.start();
    }
}

void QuillmarWindow::showReceived() {
    if (received.empty()) {
        return;
    }
    QElapsedTimer spent;
    spent.start();
    std::vector<MessageRecord> shown;
    std::vector<Message *> items;
    while (!received.empty() && shown.size() < static_cast<std::size_t>(keptRows) &&
           spent.elapsed() < receiveTurnMs) {
        MessageRecord record = received.take();
        // Built in the list's viewport, where the row keeps it: moving a
        // bubble there from the list would style it all over again.
        auto *item = new Message(record.message, record.deviceName, record.devMode, record.isLeft,
                                 ui->chatListWidget->viewport());
        item->setUuid(record.uuid);
        items.push_back(item);
        shown.push_back(std::move(record));
    }
    dealMessages(items);
    // One transaction for the turn, in the order the rows were added.
    MessageDB::instance().addRecords(shown);
    trimRows();
    scrollToBottom();
    if (!received.empty()) {
        receiveTimer.start();
    }
}

void QuillmarWindow::trimRows() {
    if (rowCount() <= maxRows) {
        return;
    }
    // The oldest rows go, up to the first file item still being transferred
    // or whose end is still to come (an upload is shown complete before its
    // path arrives): its row must stay to take the end, and the rows below it
    // stay with it so that what is shown remains one run of the history.
    int drop = 0;
    while (drop < rowCount() - keptRows) {
        Message *widget = rowWidget(drop);
        if (widget != nullptr && isFileItem(widget) &&
            (!static_cast<MessageFile *>(widget)->isRecviced() || widget->getFile() != nullptr)) {
            break;
        }
        ++drop;
    }
    if (drop == 0) {
        return;
    }
    if (Message *widget = rowWidget(0)) {
        const qint64 first = MessageDB::instance().rowIdOf(widget->getUuid());
        if (first > 0 && (releasedFrom < 0 || first < releasedFrom)) {
            releasedFrom = first;
        }
    }
    // Older pages are taken above the first row that stays.
    qint64 anchor = -1;
    for (int row = drop; row < rowCount() && anchor < 0; ++row) {
        if (Message *widget = rowWidget(row)) {
            anchor = MessageDB::instance().rowIdOf(widget->getUuid());
        }
    }
    // The scroll bar moves while the rows go: that is no request for history.
    loading = true;
    // The widgets go at once rather than at the view's later release, so
    // memory stays flat however the event loop is run; then one removal for
    // all the rows.
    for (int row = 0; row < drop; ++row) {
        const std::unique_ptr<QWidget> widget(ui->chatListWidget->itemWidget(ui->chatListWidget->item(row)));
    }
    ui->chatListWidget->model()->removeRows(0, drop);
    loading = false;
    if (anchor > 0) {
        oldestRow = anchor;
    }
}

void QuillmarWindow::drainReceived() {
    closing = true;
    receiveTimer.stop();
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    storeWaiting();
}

void QuillmarWindow::storeWaiting() {
    std::vector<MessageRecord> batch;
    while (!received.empty()) {
        batch.clear();
        while (!received.empty() && batch.size() < drainBatch) {
            batch.push_back(received.take());
        }
        MessageDB::instance().addRecords(batch);
    }
}

void QuillmarWindow::newWebClient(QString token, QString ip) {
    // A question that expired before its turn here is not shown.
    if (closing || !ApprovalQuestions::instance().isOpen(ip, token)) {
        return;
    }
    TerminalNotice::printApprovalQuestion(ip);
    // No event loop of its own, or the boxes of questions that a flood renews
    // every minute would nest loops without end; and not modal, or only the
    // newest box would take a click: the box of a browser that waited in line
    // would stay under the ones a flood keeps opening above it.
    auto *box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    styleQuestion(*box);
    box->setText(QStringLiteral("是否同意网页客户端：【") + ip + QStringLiteral("】的访问请求？"));
    box->setWindowTitle(QStringLiteral("有新的客户端访问"));
    box->button(QMessageBox::Yes)->setText(QStringLiteral("同意"));
    box->button(QMessageBox::No)->setText(QStringLiteral("不同意"));
    connect(box, &QMessageBox::finished, this, [this, box, token, ip] {
        if (box->clickedButton() == box->button(QMessageBox::Yes)) {
            approveWebClient(token, ip);
        } else {
            ApprovalQuestions::instance().refuse(ip, token);
        }
    });
    closeWhenExpired(*box, token, ip);
    box->show();
}

void QuillmarWindow::recviceFile(LFile *lFile, const QString &uuid, QString message, QString userName,
                                 mlong fileSize, bool left, bool isFile, bool completed) {
    auto *item = new MessageFile(message, userName, 2, left, isFile, ui->chatListWidget->parentWidget());
    item->setUuid(uuid);
    item->setFileSize(fileSize);
    item->setFileSizeStr(QString::fromStdString(Utils::computeSize(fileSize)));
    // Past quitting the transfers are gone: the handle would dangle.
    item->setFile(closing ? nullptr : lFile);
    if (completed) {
        item->setCompleted(true);
        item->setRecviced(true);
    }
    dealMessage(item, new QListWidgetItem());
    MessageDB::instance().addMessage(item);
    scrollToBottom();
}

void QuillmarWindow::recviceFileProgress(const QString &uuid, int progress) {
    MessageFile *item = findFileItem(uuid);
    if (item == nullptr) {
        return;
    }
    item->setProgress(progress);
    item->update();
    ui->chatListWidget->viewport()->update();
}

void QuillmarWindow::recviceFileSuccess(const QString &uuid, bool completed, const QString &filePath) {
    MessageFile *item = findFileItem(uuid);
    if (item == nullptr) {
        return;
    }
    item->setRecviced(true);
    item->setFilePath(filePath);
    item->setCompleted(completed);
    item->setFile(nullptr);
    MessageDB::instance().updateMessage(item);
    item->update();
    ui->chatListWidget->viewport()->update();
}

void QuillmarWindow::copyText(QString text) {
    QApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

bool QuillmarWindow::askOffer(const QString &deviceName, int count) {
    QMessageBox box(this);
    styleQuestion(box);
    box.setText(tr("是否接收设备：【%1】发送的%2个文件").arg(deviceName, QString::number(count)));
    box.setWindowTitle(tr("接收文件请求"));
    box.button(QMessageBox::Yes)->setText(tr("接收"));
    box.button(QMessageBox::No)->setText(tr("拒绝"));
    return box.exec() == QMessageBox::Yes;
}

void QuillmarWindow::requstRecvFiles(AcceptFiles *acceptFiles) {
    if (acceptFiles == nullptr) {
        return;
    }
    // Owned from here on; answered exactly once.
    std::unique_ptr<AcceptFiles> record(acceptFiles);
    if (closing) {
        answerOffer(record.release(), false);
        return;
    }
    const bool accept = askOffer(record->device.getDevName(), static_cast<int>(record->files.size()));
    answerOffer(record.release(), accept);
}

void QuillmarWindow::answerOffer(AcceptFiles *acceptFiles, bool accept) {
    std::shared_ptr<AcceptFiles> record(acceptFiles);
    // A legacy offer's connection belongs to the record. A stream offer's
    // handle is only a second name for a socket that its transfer record
    // closes; it is never closed or shut down from here.
    const bool ownsConnection = !record->isStreamOffer() && record->client != nullptr;
    // Quitting shuts the legacy connection down so that a receive blocked on a
    // silent peer returns; cancelled stream items ask their sender to stop.
    auto stop = [record, ownsConnection]() {
        if (ownsConnection) {
            record->client->shutdown();
        }
    };
    auto work = [record, accept, ownsConnection]() {
        Quillmar::Use hub = Quillmar::use();
        if (!hub) {
            if (ownsConnection) {
                record->client->close();
            }
            return;
        }
        // The answer goes out by the protocol the offer came by.
        if (record->isStreamOffer()) {
            hub->legacyFileTransfer.startNewVersionHandleRecvFile(record->device, record->fileTransfer,
                                                                  record->files, record->customDataStream,
                                                                  record->scrambled, accept);
        } else {
            hub->legacyFileTransfer.startHandleRecvFile(accept, record->device, record->scrambled,
                                                        record->files, record->client);
        }
    };
    workers.start(std::move(work), std::move(stop));
}

void QuillmarWindow::stopTransfers() {
    for (int row = 0; row < rowCount(); ++row) {
        Message *widget = rowWidget(row);
        if (widget != nullptr && widget->getFile() != nullptr) {
            widget->getFile()->cancelFileTransfer();
        }
    }
    stopSends();
    workers.joinAll();
}

// ---- Chat list ----

int QuillmarWindow::rowCount() const {
    return ui->chatListWidget->count();
}

Message *QuillmarWindow::rowWidget(int row) const {
    QListWidgetItem *item = ui->chatListWidget->item(row);
    return item ? qobject_cast<Message *>(ui->chatListWidget->itemWidget(item)) : nullptr;
}

MessageFile *QuillmarWindow::findFileItem(const QString &uuid) const {
    for (int row = 0; row < rowCount(); ++row) {
        Message *widget = rowWidget(row);
        if (widget != nullptr && isFileItem(widget) && widget->getUuid() == uuid) {
            return static_cast<MessageFile *>(widget);
        }
    }
    return nullptr;
}

void QuillmarWindow::dealMessage(Message *message, QListWidgetItem *item) {
    item->setSizeHint(message->sizeHint());
    ui->chatListWidget->addItem(item);
    ui->chatListWidget->setItemWidget(item, message);
    trimRows();
}

void QuillmarWindow::dealMessages(const std::vector<Message *> &messages) {
    if (messages.empty()) {
        return;
    }
    // One insertion for all the rows: the view lays its rows and their
    // widgets out once for the batch instead of once per row. The rows are
    // the same plain items that dealMessage appends.
    const int first = rowCount();
    ui->chatListWidget->model()->insertRows(first, static_cast<int>(messages.size()));
    for (std::size_t i = 0; i < messages.size(); ++i) {
        QListWidgetItem *item = ui->chatListWidget->item(first + static_cast<int>(i));
        // Into the view before its size is asked: the widget is polished once,
        // in the view, and its size hint is the same as asked before.
        ui->chatListWidget->setItemWidget(item, messages[i]);
        item->setSizeHint(messages[i]->sizeHint());
    }
}

void QuillmarWindow::insertMessage(Message *message, QListWidgetItem *item) {
    item->setSizeHint(message->sizeHint());
    ui->chatListWidget->insertItem(0, item);
    ui->chatListWidget->setItemWidget(item, message);
}

void QuillmarWindow::loadData() {
    if (loading) {
        return;
    }
    loading = true;
    const bool first = pagesLoaded == 0;
    ++pagesLoaded;
    // The first page is the newest; every later one lies above the oldest row
    // shown, so rows stored or deleted meanwhile never shift the pages.
    std::vector<Message *> page;
    if (first || oldestRow > 0) {
        page = MessageDB::instance().queryPageBefore(pageSize, first ? -1 : oldestRow, ui->chatListWidget,
                                                     oldestRow);
    }
    if (first && page.empty()) {
        oldestRow = 0;
    }
    for (auto it = page.rbegin(); it != page.rend(); ++it) {
        insertMessage(*it, new QListWidgetItem());
    }
    if (!page.empty()) {
        ui->chatListWidget->scrollToItem(ui->chatListWidget->item(static_cast<int>(page.size()) - 1),
                                         QAbstractItemView::PositionAtTop);
    }
    loading = false;
}

void QuillmarWindow::onScroll(int value) {
    QScrollBar *bar = ui->chatListWidget->verticalScrollBar();
    if (value == 0 && bar->value() == bar->minimum()) {
        loadData();
    }
}

void QuillmarWindow::scrollToBottom() {
    ui->chatListWidget->scrollToBottom();
}

void QuillmarWindow::openItemPath(const QString &path) {
    if (!path.isEmpty()) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }
}

void QuillmarWindow::showInFolder(const QString &path) {
    const QString cleaned = QDir(path).path();
    if (!QFileInfo::exists(cleaned)) {
        QMessageBox::warning(this, QStringLiteral("警告"), QStringLiteral("文件不存在或已经被删除"),
                             QMessageBox::Ok);
        return;
    }
    Platform::showInFolder(cleaned);
}

void QuillmarWindow::on_chatListWidget_itemDoubleClicked(QListWidgetItem *item) {
    auto *widget = qobject_cast<Message *>(ui->chatListWidget->itemWidget(item));
    if (widget == nullptr) {
        return;
    }
    if (isFileItem(widget)) {
        openItemPath(static_cast<MessageFile *>(widget)->getFilePath());
    } else {
        showCopyDialog(widget->getMessage());
    }
}

void QuillmarWindow::on_chatListWidget_customContextMenuRequested(const QPoint &pos) {
    QListWidgetItem *item = ui->chatListWidget->itemAt(pos);
    if (item == nullptr) {
        return;
    }
    auto *widget = qobject_cast<Message *>(ui->chatListWidget->itemWidget(item));
    if (widget == nullptr) {
        return;
    }
    auto *fileItem = isFileItem(widget) ? static_cast<MessageFile *>(widget) : nullptr;
    const bool done = fileItem != nullptr && fileItem->isCompleted();

    QMenu menu(this);
    QAction *open = done ? menu.addAction(tr("打开")) : nullptr;
    QAction *showFolder = done ? menu.addAction(tr("在文件夹打开")) : nullptr;
    QAction *copy = menu.addAction(tr("复制文本"));
    QAction *copyDialog = menu.addAction(tr("自由复制文本"));
    QAction *remove = menu.addAction(tr("删除"));
    // Texts shown while the menu is open may release this very row, item and
    // widget with it: hold neither by a plain pointer across the menu's loop.
    const QPointer<Message> watched(widget);
    const QPersistentModelIndex index(ui->chatListWidget->model()->index(ui->chatListWidget->row(item), 0));
    QAction *chosen = menu.exec(QCursor::pos());
    if (chosen == nullptr || watched.isNull() || !index.isValid()) {
        return;
    }
    const int row = index.row();
    if (rowWidget(row) != widget) {
        return;
    }
    if (chosen == open) {
        openItemPath(fileItem->getFilePath());
    } else if (chosen == showFolder) {
        showInFolder(fileItem->getFilePath());
    } else if (chosen == copy) {
        QApplication::clipboard()->setText(widget->getMessage());
    } else if (chosen == copyDialog) {
        showCopyDialog(widget->getMessage());
    } else if (chosen == remove) {
        deleteRow(row);
    }
}

void QuillmarWindow::deleteRow(int row) {
    Message *widget = rowWidget(row);
    if (widget == nullptr) {
        return;
    }
    if (widget->getFile() != nullptr) {
        widget->getFile()->cancelFileTransfer();
    }
    MessageDB::instance().deleteMessage(widget->getUuid());
    removeRows({row});
}

void QuillmarWindow::removeRows(const std::vector<int> &rows) {
    std::vector<int> sorted = rows;
    std::sort(sorted.rbegin(), sorted.rend());
    for (int row : sorted) {
        QListWidgetItem *item = ui->chatListWidget->item(row);
        if (item == nullptr) {
            continue;
        }
        // The row's widget goes at once, so that nothing paints or finds it later.
        const std::unique_ptr<QWidget> widget(ui->chatListWidget->itemWidget(item));
        const std::unique_ptr<QListWidgetItem> taken(ui->chatListWidget->takeItem(row));
    }
}

void QuillmarWindow::on_actionclaerAll_triggered() {
    MessageDB::instance().deleteAllMessage();
    std::vector<int> rows;
    for (int row = 0; row < rowCount(); ++row) {
        Message *widget = rowWidget(row);
        if (widget != nullptr && isFileItem(widget) && widget->getFile() != nullptr) {
            widget->getFile()->cancelFileTransfer();
        }
        rows.push_back(row);
    }
    removeRows(rows);
}

void QuillmarWindow::deleteReleased(bool files) {
    if (releasedFrom > 0 && oldestRow > releasedFrom) {
        MessageDB::instance().deleteBetween(releasedFrom, oldestRow, files);
    }
}

void QuillmarWindow::on_actionclearMessage_triggered() {
    deleteReleased(false);
    std::vector<int> rows;
    for (int row = 0; row < rowCount(); ++row) {
        Message *widget = rowWidget(row);
        if (widget != nullptr && isTextItem(widget)) {
            MessageDB::instance().deleteMessage(widget->getUuid());
            rows.push_back(row);
        }
    }
    removeRows(rows);
}

void QuillmarWindow::on_actionclearFile_triggered() {
    deleteReleased(true);
    std::vector<int> rows;
    for (int row = 0; row < rowCount(); ++row) {
        Message *widget = rowWidget(row);
        if (widget != nullptr && isFileItem(widget)) {
            MessageDB::instance().deleteMessage(widget->getUuid());
            if (widget->getFile() != nullptr) {
                widget->getFile()->cancelFileTransfer();
            }
            rows.push_back(row);
        }
    }
    removeRows(rows);
}

// ---- Tray, closing, raising ----

void QuillmarWindow::createTrayIcon() {
    if (!QSystemTrayIcon::isSystemTrayAvailable() || trayIcon != nullptr) {
        return;
    }
    trayIcon = new QSystemTrayIcon(QIcon(QStringLiteral(":/img/ic_launcher.png")), this);
    auto *menu = new QMenu(this);
    connect(menu->addAction(QStringLiteral("显示窗口")), &QAction::triggered, this,
            &QuillmarWindow::setWindowToTopLayer);
    connect(menu->addAction(QStringLiteral("退出")), &QAction::triggered, qApp, &QCoreApplication::quit);
    trayIcon->setContextMenu(menu);
    connect(trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) {
            setWindowToTopLayer();
        }
    });
    trayIcon->show();
}

void QuillmarWindow::closeTrayIcon() {
    if (trayIcon == nullptr) {
        return;
    }
    QMenu *menu = trayIcon->contextMenu();
    delete trayIcon;
    trayIcon = nullptr;
    delete menu;
}

void QuillmarWindow::closeEvent(QCloseEvent *event) {
    if (Config::instance()->snapshot().allow_background_running) {
        event->ignore();
        hide();
        return;
    }
    QCoreApplication::quit();
    event->accept();
}

void QuillmarWindow::setWindowToTopLayer() {
    if (isMinimized()) {
        showNormal();
    }
    WindowRaiser::bringToFront(this);
}

// ---- Settings, web service ----

void QuillmarWindow::on_setting_triggered() {
    openSettingDialog();
}

void QuillmarWindow::on_actionabout_triggered() {
    openAboutBox();
}

void QuillmarWindow::updateSetting() {
    if (Quillmar *hub = Quillmar::getInstance()) {
        hub->updateMDevices();
    }
    const Config::Snapshot settings = Config::instance()->snapshot();
    mUtils::setFileAssociation(settings.contextMenu);
    ui->webService->setChecked(settings.web_service);
    if (settings.allow_background_running) {
        createTrayIcon();
    } else {
        closeTrayIcon();
    }
}

void QuillmarWindow::on_webService_clicked() {
    const bool on = ui->webService->isChecked();
    Config::instance()->update([on](Config::Snapshot &s) { s.web_service = on; });
    updateWebServiceIp();
}

void QuillmarWindow::updateWebServiceIp() {
    std::vector<Device> devices;
    if (Quillmar *hub = Quillmar::getInstance()) {
        devices = hub->getMDevices();
    }
    const Config::Snapshot settings = Config::instance()->snapshot();
    if (settings.web_service && !devices.empty()) {
        // The local addresses carry the port listened on, which a port changed
        // in the settings replaces only at the next start.
        ui->web_address->setText(QStringLiteral("http://") + devices.front().getDevIp() +
                                 QStringLiteral(":") + QString::number(devices.front().getDevPort()));
        ui->web_address->show();
    } else {
        ui->web_address->setText(QString());
        ui->web_address->hide();
    }
}

QString QuillmarWindow::webAddress() const {
    return ui->web_address->text();
}

// ---- Input area ----

void QuillmarWindow::resizeEvent(QResizeEvent *event) {
    QMainWindow::resizeEvent(event);
    layoutInputArea();
}

void QuillmarWindow::layoutInputArea() {
    const int width = this->width();
    const int height = ui->widget->height();
    ui->textEdit->setGeometry(inputMargin, inputMargin, width - 2 * inputMargin, height - 2 * inputMargin);
    const QRect input = ui->textEdit->geometry();
    ui->sendButton->move(input.x() + input.width() - ui->sendButton->width() - inputMargin,
                         input.y() + input.height() - ui->sendButton->height() - inputMargin);
}

bool QuillmarWindow::eventFilter(QObject *watched, QEvent *event) {
    // The container's height is settled by the grid after the window's own
    // resize event: follow it too.
    if (watched == ui->widget && event->type() == QEvent::Resize) {
        layoutInputArea();
    }
    if (watched == ui->textEdit && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers();
        const bool ctrl = modifiers & Qt::ControlModifier;
        const bool shift = modifiers & Qt::ShiftModifier;
        if (key->key() == Qt::Key_V && ctrl) {
            getClipboard();
            return true;
        }
        // Keypad Enter is Qt::Key_Enter: left to the box, which breaks the line.
        if (key->key() == Qt::Key_Return) {
            if (shift) {
                lineBreakAtCursor();
            } else {
                sendMessage(ctrl);
            }
            return true;
        }
    }
    if (watched == ui->textEdit && event->type() == QEvent::Clipboard) {
        const QImage image = QApplication::clipboard()->image();
        if (!image.isNull()) {
            ui->textEdit->textCursor().insertImage(image);
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void QuillmarWindow::lineBreakAtCursor() {
    const QString text = ui->textEdit->toPlainText();
    const int at = ui->textEdit->textCursor().position();
    ui->textEdit->setPlainText(text.left(at) + QStringLiteral("\n") + text.mid(at));
    QTextCursor cursor = ui->textEdit->textCursor();
    cursor.setPosition(at + 1);
    ui->textEdit->setTextCursor(cursor);
}

void QuillmarWindow::appendToInput(const QString &text) {
    ui->textEdit->setPlainText(ui->textEdit->toPlainText() + text);
    ui->textEdit->moveCursor(QTextCursor::End);
}

void QuillmarWindow::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_V && (event->modifiers() & Qt::ControlModifier)) {
        getClipboard();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void QuillmarWindow::dragEnterEvent(QDragEnterEvent *event) {
    event->acceptProposedAction();
}

void QuillmarWindow::dropEvent(QDropEvent *e) {
    QStringList paths;
    for (const QUrl &url : e->mimeData()->urls()) {
        if (url.isLocalFile()) {
            paths.append(url.toLocalFile());
        }
    }
    offerPaths(paths);
}

bool QuillmarWindow::getClipboard() {
    const QMimeData *data = QApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (data == nullptr) {
        return true;
    }
    if (data->hasImage()) {
        const QImage image = qvariant_cast<QImage>(data->imageData());
        if (image.isNull()) {
            return true;
        }
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        auto picture = std::make_unique<LFile>();
        picture->setFileName(Utils::getUUID() + QStringLiteral(".png"));
        picture->setFileSize(png.size());
        picture->setByteArray(png);
        picture->setFileType(LFile::fileTypePicture);
        std::vector<LFile *> items{picture.release()};
        showDeviceSelecter(items);
        return true;
    }
    const QList<QUrl> urls = ClipboardUrls::urlsOf(*data);
    if (!urls.isEmpty()) {
        QStringList paths;
        for (const QUrl &url : urls) {
            if (url.isLocalFile()) {
                paths.append(url.toLocalFile());
            } else {
                appendToInput(url.path(QUrl::FullyDecoded));
            }
        }
        offerPaths(paths);
        return true;
    }
    if (data->hasText() || data->hasHtml()) {
        appendToInput(data->text());
    }
    return true;
}

void QuillmarWindow::on_sendButton_clicked() {
    sendMessage(false);
}

void QuillmarWindow::on_select_send_devices_clicked() {
    auto *picker = new DeviceSelecter(
        [this](const Device &device) {
            if (!device.getDevIp().isEmpty()) {
                chosenDevice = device;
                // A button reads "&" as a mnemonic: a peer's name is shown as it stands.
                ui->select_send_devices->setText(
                    QString(device.getDevName()).replace(QLatin1Char('&'), QStringLiteral("&&")));
            } else {
                chosenDevice = Device();
                ui->select_send_devices->setText(tr("所有设备"));
            }
        },
        true, Quillmar::getInstance(), this);
    picker->show();
}

void QuillmarWindow::on_select_files_clicked() {
    offerFromDialog(QStringLiteral("选择多个文件"), QFileDialog::ExistingFiles);
}

void QuillmarWindow::on_select_directorys_clicked() {
    offerFromDialog(QStringLiteral("选择文件夹"), QFileDialog::Directory);
}

void QuillmarWindow::offerFromDialog(const QString &title, int fileMode) {
    QFileDialog dialog(nullptr, QString(), QString(), QString());
    dialog.setWindowTitle(title);
    dialog.setFileMode(static_cast<QFileDialog::FileMode>(fileMode));
    if (dialog.exec() == QDialog::Accepted) {
        offerPaths(dialog.selectedFiles());
    }
}

void QuillmarWindow::offerPaths(const QStringList &paths) {
    std::vector<LFile *> items = SingleInstance::itemsForPaths(paths);
    if (!items.empty()) {
        showDeviceSelecter(items);
    }
}
