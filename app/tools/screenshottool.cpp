// Helper of scripts/screenshots.sh.
//   quillmar_screenshot_tool fill           writes a small chat history into $HOME's store
//   quillmar_screenshot_tool grab out.png   saves the X screen, cropped to what is drawn
//   quillmar_screenshot_tool send picker.png sent.png chat.png
//                                           the window with a hub (run it in a network
//                                           namespace): the device picker over two peers,
//                                           the window after a text and a file went out,
//                                           then taller with two transfers running
//   quillmar_screenshot_tool dialogs dir theme
//                                           saves both settings tabs with the language list
//                                           open, the about box, the copy dialog, the
//                                           text-edit and tray menus and the message boxes
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTextEdit>
#include <QTextStream>
#include <QTimer>

#include <memory>

#include "app/about.h"
#include "app/appfont.h"
#include "app/copyabletextdialog.h"
#include "app/deviceitem.h"
#include "app/deviceselecter.h"
#include "app/message.h"
#include "app/messagedb.h"
#include "app/messagefile.h"
#include "app/quillmarwindow.h"
#include "app/setting.h"
#include "core/config.h"
#include "core/timetools.h"
#include "core/utils.h"
#include "protocol/quillmar.h"
#include "protocol/quillmarwindowsignals.h"

namespace {
int fill() {
    Config::instance()->init();
    MessageDB &store = MessageDB::instance();
    QWidget parent;
    parent.resize(630, 400);

    const QString received = QDir::homePath() + QStringLiteral("/Quillmar/会议纪要.pdf");
    QDir().mkpath(QDir::homePath() + QStringLiteral("/Quillmar"));
    QFile file(received);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QByteArray(183 * 1024, 'x'));
        file.close();
    }

    const auto text = [&](const QString &body, const QString &name, int mode, bool left) {
        Message item(body, name, mode, left, &parent);
        item.setUuid(Utils::getUUID());
        store.addMessage(&item);
    };
    const auto fileItem = [&](const QString &name, const QString &device, bool left, bool isFile, qint64 size,
                              const QString &path, bool completed) {
        MessageFile item(name, device, 2, left, isFile, &parent);
        item.setUuid(Utils::getUUID());
        item.setFileSize(size);
        item.setFileSizeStr(QString::fromStdString(Utils::computeSize(size)));
        item.setFilePath(path);
        item.setCompleted(completed);
        item.setRecviced(true);
        store.addMessage(&item);
    };

    text(QStringLiteral("下午三点的会议改到会议室 B。"), QStringLiteral("小米手机"), 1, true);
    text(QStringLiteral("好的，我把资料发给你。"), QStringLiteral("me"), 2, false);
    fileItem(QStringLiteral("会议纪要.pdf"), QStringLiteral("小米手机"), true, true, 183 * 1024, received,
             true);
    fileItem(QStringLiteral("slides-final.pptx"), QStringLiteral("me"), false, true, 4718592,
             QStringLiteral("/home/me/slides-final.pptx"), true);
    text(QStringLiteral("Got it, thanks! The projector in room B needs the HDMI adapter."),
         QStringLiteral("laptop"), 2, true);
    fileItem(QStringLiteral("photos"), QStringLiteral("laptop"), true, false, 52428800, QString(), false);
    fileItem(QStringLiteral("旧版本.zip"), QStringLiteral("laptop"), true, true, 1048576,
             QDir::homePath() + QStringLiteral("/Quillmar/旧版本.zip"), true);
    fileItem(QStringLiteral("budget.xlsx"), QStringLiteral("全部设备 <- 10.213.250.1"), false, true, 30720,
             QStringLiteral("/home/me/budget.xlsx"), false);
    text(QStringLiteral("I'll bring one. 👍"), QStringLiteral("me"), 2, false);
    return 0;
}

// Returns a process exit code: 0 when the image was saved, 1 without a screen or when saving
// failed. send() combines two of them.
int grab(const QString &out) {
    QScreen *screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return 1;
    }
    // Window id 0 stands for the whole screen, so all windows on it are taken together.
    const QImage shot = screen->grabWindow(0).toImage();
    // Crop to what was drawn over the empty (black) root window.
    QRect drawn;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            // The mask drops the alpha byte; an opaque black pixel, 0xff000000, would otherwise
            // count as drawn.
            if ((shot.pixel(x, y) & 0xffffff) != 0) {
                // The union grows from a null rectangle to the bounding box of all drawn pixels:
                // (10, 20) and (29, 39) alone give a box at (10, 20), 20 wide and 20 high. Black
                // areas inside the box stay in the picture.
                drawn |= QRect(x, y, 1, 1);
            }
        }
    }
    // On a fully black screen the rectangle stays null, and the whole shot is saved instead.
    const QImage cropped = drawn.isValid() ? shot.copy(drawn) : shot;
    return cropped.save(out) ? 0 : 1;
}
Device shownPeer(const QString &name, const QString &ip, int mode, int battery, int charge) {
    Device device;
    device.setDevName(name);
    device.setDevIp(ip);
    device.setDevPort(5856);
    device.setDevMode(mode);
    device.setDataVersion(4);
    device.setBatteryLevel(battery);
    device.setChargeStatus(static_cast<qint8>(charge));
    // No discovery runs here: keep them from expiring.
    device.setSetTime(TimeTools::getCurrentTime() + 3600 * 1000);
    return device;
}

// Runs the event loop for a fixed time, so that painting, timers and queued signals go on. A plain
// sleep would block them, and the next grab would show the old state.
void settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

int send(const QString &pickerOut, const QString &sentOut, const QString &chatOut) {
    Config::instance()->init();
    QApplication::setFont(AppFont::make());
    QuillmarWindow window;
    Quillmar hub(window.windowSignals());
    const Device phone = shownPeer(QStringLiteral("小米手机"), QStringLiteral("10.213.250.7"), 1, 76, 0);
    hub.deviceManager.addDevice(phone);
    hub.deviceManager.addDevice(
        shownPeer(QStringLiteral("laptop"), QStringLiteral("10.213.250.12"), 2, -1, -1));
    window.setWindowTitle(QStringLiteral("Quillmar"));
    window.move(0, 0);
    window.show();
    settle(500);

    window.findChild<QPushButton *>(QStringLiteral("select_send_devices"))->click();
    // Without a window manager nothing places the picker: put it where one would.
    if (auto *shown = window.findChild<DeviceSelecter *>()) {
        shown->move(window.geometry().center() - shown->rect().center());
    }
    settle(800);
    int result = grab(pickerOut);

    // Choose the phone, as the user would, and send a text to it.
    auto *picker = window.findChild<DeviceSelecter *>();
    auto *list = picker->findChild<QListWidget *>(QStringLiteral("selecterListWidget"));
    for (int i = 0; i < list->count(); ++i) {
        auto *row = qobject_cast<DeviceItem *>(list->itemWidget(list->item(i)));
        if (row != nullptr && row->getDevice().getDevIp() == phone.getDevIp()) {
            emit list->itemClicked(list->item(i));
            break;
        }
    }
    settle(300);
    auto *input = window.findChild<QTextEdit *>(QStringLiteral("textEdit"));
    input->setPlainText(QStringLiteral("照片发过去了，查收一下。"));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(input, &enter);

    // A sent file reports itself through the window's signals, as the send
    // entry does for every item.
    QuillmarWindowSignals *report = window.windowSignals();
    const QString uuid = Utils::getUUID();
    const qint64 size = 2411724;
    emit report->sigRecviceFile(nullptr, uuid, QStringLiteral("IMG_20240611_183002.jpg"),
                                phone.getDevName() + QStringLiteral(" <- me"), size, false, true, false);
    emit report->sigRecviceFileProgress(uuid, 100);
    emit report->sigRecviceFileSuccess(uuid, true,
                                       QDir::homePath() + QStringLiteral("/IMG_20240611_183002.jpg"));
    settle(800);
    result |= grab(sentOut);

    // Two transfers still running, one each way, in a window tall enough to
    // show every kind of item at once.
    const QString outgoing = Utils::getUUID();
    emit report->sigRecviceFile(nullptr, outgoing, QStringLiteral("holiday.mp4"),
                                phone.getDevName() + QStringLiteral(" <- me"), 73400320, false, true, false);
    emit report->sigRecviceFileProgress(outgoing, 45);
    const QString incoming = Utils::getUUID();
    emit report->sigRecviceFile(nullptr, incoming, QStringLiteral("scan_0042.pdf"), phone.getDevName(),
                                901120, true, true, false);
    emit report->sigRecviceFileProgress(incoming, 70);
    window.resize(window.width(), 1180);
    settle(800);
    result |= grab(chatOut);

    hub.close();
    window.stopTransfers();
    return result;
}
// The windows are drawn off screen, so every theme can be taken in one run.
int dialogs(const QString &dir, const QString &theme) {
    Config::instance()->init();
    QApplication::setFont(AppFont::make());
    bool saved = true;
    const auto save = [&](QWidget *widget, const QString &name) {
        return widget->grab().save(dir + QLatin1Char('/') + name + theme + QStringLiteral(".png"));
    };
    Setting setting(nullptr);
    auto *tabs = setting.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    setting.show();
    for (int tab = 0; tab < 2; ++tab) {
        tabs->setCurrentIndex(tab);
        QCoreApplication::processEvents();
        const QString name =
            tab == 0 ? QStringLiteral("settings_basic_") : QStringLiteral("settings_function_");
        saved = save(&setting, name) && saved;
    }
    // The language list, open.
    tabs->setCurrentIndex(0);
    auto *language = setting.findChild<QComboBox *>(QStringLiteral("languageComboBox"));
    language->showPopup();
    settle(300);
    saved = save(language->view()->window(), QStringLiteral("settings_language_")) && saved;
    language->hidePopup();
    setting.hide();

    About about(nullptr);
    about.show();
    QCoreApplication::processEvents();
    saved = save(&about, QStringLiteral("about_")) && saved;
    about.hide();

    CopyableTextDialog copy(QStringLiteral("下午三点的会议改到会议室 B。\n记得带 HDMI 转接头。"));
    copy.resize(320, 240);
    copy.show();
    QCoreApplication::processEvents();
    saved = save(&copy, QStringLiteral("copy_")) && saved;

    // The text-edit menu as a right click opens it: its exec() returns once
    // the picture is taken.
    auto *field = copy.findChild<QTextEdit *>();
    QTimer::singleShot(300, [&] {
        if (QWidget *menu = QApplication::activePopupWidget()) {
            saved = save(menu, QStringLiteral("textmenu_")) && saved;
            menu->close();
        } else {
            saved = false;
        }
    });
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 20), field->mapToGlobal(QPointF(20, 20)),
                      Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(field, &press);
    copy.hide();

    // The tray menu holds these two entries; no tray is there to open it.
    QMenu tray;
    tray.addAction(QStringLiteral("显示窗口"));
    tray.addAction(QStringLiteral("退出"));
    tray.setActiveAction(tray.actions().constFirst());
    tray.show();
    QCoreApplication::processEvents();
    saved = save(&tray, QStringLiteral("traymenu_")) && saved;
    tray.hide();

    // The file-offer question and the warning of a missing file, with the
    // window's texts and buttons.
    QMessageBox offer(QMessageBox::NoIcon, QCoreApplication::translate("QuillmarWindow", "接收文件请求"),
                      QCoreApplication::translate("QuillmarWindow", "是否接收设备：【%1】发送的%2个文件")
                          .arg(QStringLiteral("小米手机"), QStringLiteral("3")),
                      QMessageBox::Yes | QMessageBox::No);
    offer.button(QMessageBox::Yes)->setText(QCoreApplication::translate("QuillmarWindow", "接收"));
    offer.button(QMessageBox::No)->setText(QCoreApplication::translate("QuillmarWindow", "拒绝"));
    offer.setDefaultButton(QMessageBox::No);
    offer.show();
    QCoreApplication::processEvents();
    saved = save(&offer, QStringLiteral("offer_")) && saved;
    offer.hide();
    QMessageBox warning(QMessageBox::Warning, QStringLiteral("警告"),
                        QStringLiteral("文件不存在或已经被删除"), QMessageBox::Ok);
    warning.show();
    QCoreApplication::processEvents();
    saved = save(&warning, QStringLiteral("warning_")) && saved;
    return saved ? 0 : 1;
}
} // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() >= 2 && args.at(1) == QStringLiteral("fill")) {
        return fill();
    }
    if (args.size() >= 3 && args.at(1) == QStringLiteral("grab")) {
        return grab(args.at(2));
    }
    if (args.size() >= 5 && args.at(1) == QStringLiteral("send")) {
        return send(args.at(2), args.at(3), args.at(4));
    }
    if (args.size() >= 4 && args.at(1) == QStringLiteral("dialogs")) {
        return dialogs(args.at(2), args.at(3));
    }
    QTextStream(stderr)
        << "usage: quillmar_screenshot_tool fill | grab out.png | send picker.png sent.png chat.png | "
           "dialogs dir theme\n";
    return 2;
}
