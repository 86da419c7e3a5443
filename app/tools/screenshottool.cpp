// Helper of scripts/screenshots.sh.
//   quillmar_screenshot_tool fill           writes a small chat history into $HOME's store
//   quillmar_screenshot_tool grab out.png   saves the X screen, cropped to what is drawn
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTextStream>

#include <memory>

#include "app/message.h"
#include "app/messagedb.h"
#include "app/messagefile.h"
#include "core/config.h"
#include "core/utils.h"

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
    text(QStringLiteral("I'll bring one."), QStringLiteral("me"), 2, false);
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
    QTextStream(stderr) << "usage: quillmar_screenshot_tool fill | grab out.png\n";
    return 2;
}
