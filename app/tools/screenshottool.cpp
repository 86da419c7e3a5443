// Helper of scripts/screenshots.sh.
//   quillmar_screenshot_tool fill           writes a small chat history into $HOME's store
//   quillmar_screenshot_tool grab out.png   saves the X screen, cropped to what is drawn
//   quillmar_screenshot_tool send picker.png sent.png
//                                           the window with a hub (run it in a network
//                                           namespace): the device picker over two peers,
//                                           then the window after a text and a file went out
//   quillmar_screenshot_tool dialogs dir theme
//                                           saves both settings tabs and the about box
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QListWidget>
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
    text(QStringLiteral("I'll bring one. 👍"), QStringLiteral("me"), 2, false);
    return 0;
}

int grab(const QString &out) {
    QScreen *screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return 1;
    }
    const QImage shot = screen->grabWindow(0).toImage();
    // Crop to what was drawn over the empty (black) root window.
    QRect drawn;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            if ((shot.pixel(x, y) & 0xffffff) != 0) {
                drawn |= QRect(x, y, 1, 1);
            }
        }
    }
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

void settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

int send(const QString &pickerOut, const QString &sentOut) {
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

    hub.close();
    window.stopTransfers();
    return result;
}
// The windows are drawn off screen, so every theme can be taken in one run.
int dialogs(const QString &dir, const QString &theme) {
    Config::instance()->init();
    QApplication::setFont(AppFont::make());
    bool saved = true;
    Setting setting(nullptr);
    auto *tabs = setting.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    setting.show();
    for (int tab = 0; tab < 2; ++tab) {
        tabs->setCurrentIndex(tab);
        QCoreApplication::processEvents();
        const QString name =
            tab == 0 ? QStringLiteral("settings_basic_") : QStringLiteral("settings_function_");
        saved = setting.grab().save(dir + QLatin1Char('/') + name + theme + QStringLiteral(".png")) && saved;
    }
    setting.hide();
    About about(nullptr);
    about.show();
    QCoreApplication::processEvents();
    saved = about.grab().save(dir + QStringLiteral("/about_") + theme + QStringLiteral(".png")) && saved;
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
    if (args.size() >= 4 && args.at(1) == QStringLiteral("send")) {
        return send(args.at(2), args.at(3));
    }
    if (args.size() >= 4 && args.at(1) == QStringLiteral("dialogs")) {
        return dialogs(args.at(2), args.at(3));
    }
    QTextStream(stderr) << "usage: quillmar_screenshot_tool fill | grab out.png | send picker.png sent.png | "
                           "dialogs dir theme\n";
    return 2;
}
