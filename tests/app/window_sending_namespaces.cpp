// The window with a real hub on namespace host 1 sends to peer services (the
// harness) on hosts 2 and 3: typed texts, a dropped folder, a pasted picture;
// a send to an address that does not answer never blocks the window, and
// quitting while sends wait on silent peers returns at once.
//
// The test sets the hosts up itself and runs again inside host 1 (needs root).
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <memory>
#include <unistd.h>

#include "app/deviceitem.h"
#include "app/deviceselecter.h"
#include "app/messagefile.h"
#include "app/quillmarwindow.h"
#include "core/config.h"
#include "core/threadpool.h"
#include "core/timetools.h"
#include "protocol/quillmar.h"
#include "support/harnessprocess.h"

namespace {
// Marks the inner run: main sets this variable for the copy it starts inside host 1, and its
// absence means the process is still the outer one.
const char *const tagVariable = "QUILLMAR_SENDING_TAG";

QString netns() {
    return QStringLiteral(QUILLMAR_NETNS);
}

// Blocks for up to 30 seconds. A non-zero exit code gives "!", so a command that succeeds but
// prints nothing, which gives an empty string, can be told from a failed one.
QString runNetns(const QStringList &arguments) {
    QProcess p;
    p.start(netns(), arguments);
    p.waitForFinished(30000);
    return p.exitCode() == 0 ? QString::fromLatin1(p.readAllStandardOutput()).trimmed() : QStringLiteral("!");
}

// Expected bytes for pastedPictureArrivesIntact, which compares files byte for byte: the sender
// has to encode with the same result as QImage::save at its default quality.
QByteArray pngOf(const QImage &image) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// A file that cannot be opened reads like an empty one, so a comparison has to notice a missing
// file by its name, as tree does through its keys.
QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Relative path -> bytes of every file below root.
std::map<QString, QByteArray> tree(const QString &root) {
    // Keys are relative to root, so trees in different places compare equal. Folders are not
    // listed themselves: an empty folder leaves no trace, and hidden files are skipped by the
    // filter.
    std::map<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files[QDir(root).relativeFilePath(path)] = readAll(path);
    }
    return files;
}
} // namespace

// The slots run in the order of their declaration and share one window, one hub and two peer
// processes that initTestCase starts. The last test destroys the window and the hub, so a test
// that needs them has to stand before it.
class TestWindowSendingNamespaces : public QObject {
    Q_OBJECT

private:
    QString tag = qEnvironmentVariable(tagVariable);
    // Holds the homes h1, h2 and h3 of the three hosts. Declared before the window, hub and peers,
    // so it is destroyed after them and their folders exist as long as they run.
    QTemporaryDir root;
    // The hub is built on this window's signals, so the window has to outlive it. The declaration
    // order gives that too, as members are destroyed in reverse.
    std::unique_ptr<QuillmarWindow> window;
    std::unique_ptr<Quillmar> hub;
    // Host 2: a peer with an empty name; host 3: a bystander that asks before
    // accepting files and never answers.
    std::unique_ptr<HarnessProcess> nameless;
    std::unique_ptr<HarnessProcess> bystander;
    QString namelessIp;
    QString bystanderIp;
    QString namelessRecv;

    QTextEdit *input() const { return window->findChild<QTextEdit *>(QStringLiteral("textEdit")); }

    // Gives each host a home named after its number, with the received files in its recv folder:
    // host 2 writes to h2/recv, the folder that namelessRecv points to.
    std::unique_ptr<HarnessProcess> startHarness(int host, const QString &name, const QStringList &extra) {
        const QString home = root.filePath(QStringLiteral("h%1").arg(host));
        auto harness = std::make_unique<HarnessProcess>(
            netns(), tag, host, QStringLiteral(QUILLMAR_HARNESS), home,
            QStringList{QStringLiteral("--name"), name, QStringLiteral("--receive-folder"),
                        home + QStringLiteral("/recv")} +
                extra);
        return harness;
    }

    // Clicks the row of the device with that address in the open picker.
    bool pick(const QString &ip) {
        QList<DeviceSelecter *> pickers = window->findChildren<DeviceSelecter *>();
        // A closed picker is hidden at once and deleted a little later.
        pickers.removeIf([](const DeviceSelecter *p) { return !p->isVisible(); });
        // Callers pick right after the click or drop, without waiting, so the picker must already
        // be visible when that event returns. With none or several visible the choice would be
        // unclear and the pick fails.
        if (pickers.size() != 1)
            return false;
        auto *list = pickers.front()->findChild<QListWidget *>(QStringLiteral("selecterListWidget"));
        for (int i = 0; i < list->count(); ++i) {
            auto *row = qobject_cast<DeviceItem *>(list->itemWidget(list->item(i)));
            // An empty address is a valid choice: it matches the row for all devices, which
            // allDevicesReachesEveryPeer relies on. Rows with another kind of widget are passed
            // over.
            if (row != nullptr && row->getDevice().getDevIp() == ip) {
                // Item views take mouse events on their viewport, and visualItemRect is given in
                // viewport coordinates, so the click goes there and not to the list itself.
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                                  list->visualItemRect(list->item(i)).center());
                return true;
            }
        }
        return false;
    }

    // A failed QVERIFY leaves this helper but not its caller. Callers therefore check
    // currentTestFailed afterwards, or they would go on typing to the previous target.
    void chooseTarget(const QString &ip) {
        window->findChild<QPushButton *>(QStringLiteral("select_send_devices"))->click();
        QVERIFY(pick(ip));
        // Waits until the picker is deleted and not just hidden, since this search does not filter
        // by visibility. The next step then starts without a leftover picker.
        QTRY_VERIFY_WITH_TIMEOUT(window->findChildren<DeviceSelecter *>().isEmpty(), 5000);
    }

    // Replaces whatever the input held and sends it with the Return key, so the text takes the
    // same way as one typed by a user. Control as modifier asks the receiver to copy it.
    void type(const QString &text, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        input()->setPlainText(text);
        input()->moveCursor(QTextCursor::End);
        QTest::keyClick(input(), Qt::Key_Return, modifiers);
    }

    // A drop as the system delivers it: the drag enters first.
    void drop(const QString &path) {
        // The events keep just a pointer to this data. It can live on the stack because sendEvent
        // delivers both of them before it returns.
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        const QPoint at = window->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &enter);
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &dropped);
    }

    // Captures the text by value, so the filter stays valid after this call. It compares the whole
    // message, so a text from another test does not satisfy the wait.
    static auto messageIs(const QString &text) {
        return [text](const QJsonObject &e) { return e.value("message").toString() == text; };
    }

    // Enters a device by hand, as nothing at that address could announce itself. The port is the
    // one used in the keys of the real peers.
    void addSilentDevice(const QString &ip) {
        Device silent;
        silent.setDevName(QStringLiteral("silent"));
        silent.setDevIp(ip);
        silent.setDevPort(5856);
        silent.setDevMode(2);
        silent.setDataVersion(4);
        // Puts the time 3600 * 1000 = 3,600,000 ahead of now, so an age computed from it stays
        // negative while the tests run.
        silent.setSetTime(TimeTools::getCurrentTime() + 3600 * 1000);
        hub->deviceManager.addDevice(silent);
    }

private slots:
    void initTestCase() {
        QVERIFY(root.isValid());
        // Set before Config::init, so that the settings are loaded from h1 in the temporary folder
        // and not from the home of the user who runs the test.
        qputenv("HOME", root.filePath(QStringLiteral("h1")).toUtf8());
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("h1"))));
        Config::instance()->init();
        namelessIp = runNetns({QStringLiteral("addr"), tag, QStringLiteral("2")});
        bystanderIp = runNetns({QStringLiteral("addr"), tag, QStringLiteral("3")});
        namelessRecv = root.filePath(QStringLiteral("h2/recv"));
        QVERIFY(QDir().mkpath(namelessRecv));
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("h3/recv"))));

        window = std::make_unique<QuillmarWindow>();
        hub = std::make_unique<Quillmar>(window->windowSignals());
        Quillmar *const h = hub.get();
        // The three tasks capture the bare pointer, so the hub must not be destroyed while one of
        // them still runs. Both places that reset it call close first.
        h->threadPool->enqueue([h] { h->tcpProtocol.createTcpServer(); });
        h->threadPool->enqueue([h] { h->udpProtocol.handleUdp(); });
        h->threadPool->enqueue([h] { h->deviceManager.scannDevice(); });
        window->show();

        // The peers start after the hub's tasks are queued, because the hub learns of them from
        // their announcements.
        nameless = startHarness(2, QString(), {});
        bystander =
            startHarness(3, QStringLiteral("bystander"), {QStringLiteral("--accept-recv-files"), "0"});
        QVERIFY(!nameless->event(QStringLiteral("ready"), 30000).isEmpty());
        QVERIFY(!bystander->event(QStringLiteral("ready"), 30000).isEmpty());
        // The harnesses announce themselves when they start.
        const auto known = [this](const QString &ip) {
            // Online devices are keyed by address and port joined with a colon, so a peer counts
            // as known once exactly that key is present.
            return hub->copyOnLineDevices().count((ip + QStringLiteral(":5856")).toStdString()) == 1;
        };
        QTRY_VERIFY_WITH_TIMEOUT(known(namelessIp) && known(bystanderIp), 20000);
        // Confirms that the name really arrived empty. Without this the tests for a nameless peer
        // could pass on a device that has a name.
        QVERIFY(hub->copyOnLineDevices().at((namelessIp + ":5856").toStdString()).getDevName().isEmpty());
    }

    // The first text has 7 characters, 9 bytes in UTF-8. The second has 701 characters of 3 bytes
    // each, 2103 bytes, and so covers the long way.
    void textToAChosenPeerWithoutAName_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("copy");
        QTest::newRow("short, over UDP") << QStringLiteral("短 hello") << false;
        QTest::newRow("701 characters, over TCP") << QString(701, QChar(0x5b57)) << false;
        QTest::newRow("ctrl+return asks for the copy") << QStringLiteral("copy me") << true;
    }

    void textToAChosenPeerWithoutAName() {
        QFETCH(QString, text);
        QFETCH(bool, copy);
        chooseTarget(namelessIp);
        if (QTest::currentTestFailed())
            return;
        // The button shows the chosen name, which is empty here.
        QCOMPARE(window->findChild<QPushButton *>(QStringLiteral("select_send_devices"))->text(), QString());
        type(text, copy ? Qt::ControlModifier : Qt::NoModifier);
        const QJsonObject got = nameless->event(QStringLiteral("newMessage"), 15000, messageIs(text));
        QVERIFY2(!got.isEmpty(), "the chosen peer did not get the text");
        // Checks both directions with one comparison: with copy set the event has to come within 5
        // seconds, without it half a second must pass with no such event.
        QCOMPARE(!nameless
                      ->event(QStringLiteral("copyText"), copy ? 5000 : 500,
                              [&](const QJsonObject &e) { return e.value("text").toString() == text; })
                      .isEmpty(),
                 copy);
        // A text to one peer is no broadcast, although that peer has no name.
        QVERIFY(bystander->event(QStringLiteral("newMessage"), 1500, messageIs(text)).isEmpty());
    }

    void allDevicesReachesEveryPeer() {
        chooseTarget(QString());
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(window->findChild<QPushButton *>(QStringLiteral("select_send_devices"))->text(),
                 QStringLiteral("所有设备"));
        // The process id makes the text differ from run to run, so a match belongs to this send.
        const QString text = QStringLiteral("to everyone %1").arg(::getpid());
        type(text);
        QVERIFY(!nameless->event(QStringLiteral("newMessage"), 15000, messageIs(text)).isEmpty());
        QVERIFY(!bystander->event(QStringLiteral("newMessage"), 15000, messageIs(text)).isEmpty());
    }

    void droppedFolderArrivesIntact() {
        const QString folder = root.filePath(QStringLiteral("h1/out/照片 2"));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
        // Covers a larger file of 300000 + 3 = 300003 bytes, a name with a space in a subfolder
        // and a file of zero bytes. The keys have the form that tree returns, so the two maps
        // compare directly.
        const std::map<QString, QByteArray> sent{{QStringLiteral("a.bin"), QByteArray(300000, 'a') + "end"},
                                                 {QStringLiteral("sub/b c.txt"), QByteArray("second file")},
                                                 {QStringLiteral("sub/empty"), QByteArray()}};
        for (const auto &file : sent) {
            QFile out(folder + QLatin1Char('/') + file.first);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(file.second);
        }
        drop(folder);
        QVERIFY(pick(namelessIp));

        const QJsonObject end = nameless->event(QStringLiteral("recviceFileSuccess"), 30000);
        // The event carries a result flag, so its arrival alone does not count as success.
        QVERIFY(end.value("completed").toBool());
        // Comparing whole maps also fails on an extra, missing or renamed file, not just on
        // changed content.
        QCOMPARE(tree(namelessRecv + QStringLiteral("/照片 2")), sent);
        // The sender's own item shows in the window and ends completed.
        QTRY_VERIFY_WITH_TIMEOUT(
            [this] {
                for (int row = 0; row < window->rowCount(); ++row) {
                    // Text bubbles share the list with file items; the cast gives null for them,
                    // and they are skipped.
                    auto *item = qobject_cast<MessageFile *>(window->rowWidget(row));
                    if (item != nullptr && item->getMessage() == QStringLiteral("照片 2") &&
                        item->isCompleted())
                        return true;
                }
                return false;
            }(),
            10000);
    }

    void pastedPictureArrivesIntact() {
        // Red is x * 4, up to 252, and green is y * 5, up to 235, so no two pixels are alike and a
        // shifted or mirrored picture would show. The format has no alpha that could change on the
        // way.
        QImage image(64, 48, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, qRgb(x * 4, y * 5, (x * y) % 256));
        QApplication::clipboard()->setImage(image);
        QTest::keyClick(input(), Qt::Key_V, Qt::ControlModifier);
        QVERIFY(pick(namelessIp));
        const QJsonObject end = nameless->event(QStringLiteral("recviceFileSuccess"), 30000);
        QVERIFY(end.value("completed").toBool());
        // The test does not know the name the picture was given, so it takes the path from the
        // receiver's event.
        const QString path = end.value("filePath").toString();
        QVERIFY2(QFileInfo(path).fileName().endsWith(QStringLiteral(".png")), qPrintable(path));
        QCOMPARE(readAll(path), pngOf(image));
    }

    void longTextToASilentAddressLeavesTheWindowResponsive() {
        // An address on the subnet where no host answers.
        const QString silentIp = namelessIp.section(QLatin1Char('.'), 0, 2) + QStringLiteral(".77");
        // Has to come before chooseTarget, which can pick just the devices that the picker lists.
        addSilentDevice(silentIp);
        chooseTarget(silentIp);
        if (QTest::currentTestFailed())
            return;
        int ticks = 0;
        QTimer timer;
        // The timer lives in the window's thread and fires only while that thread's event loop
        // runs, so the ticks measure whether the window stays responsive.
        connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
        timer.start(20);
        type(QString(800, QLatin1Char('x')));
        // Checked right after the key press: the send must still be pending, which shows that it
        // was handed off and not finished inside the key handler.
        QVERIFY(window->pendingTextSends() > 0);
        // While the send waits for its connection, the window goes on.
        QTRY_COMPARE_WITH_TIMEOUT(window->pendingTextSends(), 0, 20000);
        // Ten ticks of 20 ms stand for about 200 ms of running event loop. A window blocked for
        // the whole send would collect far fewer.
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
    }

    // Last: it quits.
    void quittingWhileSendsWaitOnSilentPeers() {
        // The device for this address was added by the previous test, so this one depends on
        // running after it.
        const QString silentIp = namelessIp.section(QLatin1Char('.'), 0, 2) + QStringLiteral(".77");
        // A file offer that the bystander never answers...
        const QString file = root.filePath(QStringLiteral("h1/unanswered.bin"));
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(QByteArray(1000, 'u'));
        }
        drop(file);
        QVERIFY(pick(bystanderIp));
        // Waits until the offer has reached the bystander, so that the sender is really waiting
        // for an answer when the window quits.
        QVERIFY(!bystander->event(QStringLiteral("requstRecvFiles"), 15000).isEmpty());
        // ...and long texts to an address where nobody answers.
        chooseTarget(silentIp);
        if (QTest::currentTestFailed())
            return;
        type(QString(900, QLatin1Char('y')));
        type(QString(900, QLatin1Char('z')));

        QElapsedTimer quitting;
        // The clock covers both the stop calls and the destructors, as either could block on a
        // waiting send.
        quitting.start();
        // The hub closes and the transfers stop while both objects still exist. Then the hub goes
        // before the window whose signals it uses.
        hub->close();
        window->stopTransfers();
        hub.reset();
        window.reset();
        QVERIFY2(quitting.elapsed() < 10000, qPrintable(QString::number(quitting.elapsed())));
    }

    void cleanupTestCase() {
        // Both pointers are null after the quitting test, but still set if that test failed early
        // or did not run.
        if (hub)
            hub->close();
        if (window)
            window->stopTransfers();
        hub.reset();
        window.reset();
        nameless.reset();
        bystander.reset();
    }
};

int main(int argc, char *argv[]) {
    // One program plays two roles. Without the tag it builds the hosts, starts itself again in
    // host 1 and passes on the result; with the tag it runs the tests.
    if (qEnvironmentVariableIsEmpty(tagVariable)) {
        // Outside: build three hosts, then run the tests again inside host 1.
        QCoreApplication app(argc, argv);
        // A skip returns 0, so a machine without root rights does not report a failure.
        if (::geteuid() != 0) {
            std::printf("SKIP: network namespaces need root\n");
            return 0;
        }
        // The process id keeps the host names of parallel runs apart.
        const QString tag = QStringLiteral("wsnd%1").arg(::getpid());
        if (runNetns({QStringLiteral("up"), tag, QStringLiteral("3")}) == QStringLiteral("!")) {
            // Clears what a partly successful set-up may have left behind.
            runNetns({QStringLiteral("down"), tag});
            std::printf("SKIP: ip netns is not available here\n");
            return 0;
        }
        QProcess inner;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(tagVariable), tag);
        inner.setProcessEnvironment(env);
        // The inner run writes straight to this process's output, so its test report appears as if
        // it ran here.
        inner.setProcessChannelMode(QProcess::ForwardedChannels);
        QStringList arguments{QStringLiteral("exec"), tag, QStringLiteral("1"),
                              QCoreApplication::applicationFilePath()};
        // Passes the arguments on, so that naming a single test function works from outside too.
        for (int i = 1; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        inner.start(netns(), arguments);
        const bool finished = inner.waitForFinished(280000);
        if (!finished)
            inner.kill();
        // Collects the process after a kill; if it has already finished, this returns at once. The
        // hosts are taken down after that, when the inner run is over.
        inner.waitForFinished(5000);
        runNetns({QStringLiteral("down"), tag});
        // A timeout or a crash counts as 1, since the exit code has no meaning then.
        return finished && inner.exitStatus() == QProcess::NormalExit ? inner.exitCode() : 1;
    }
    QApplication app(argc, argv);
    TestWindowSendingNamespaces test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_sending_namespaces.moc"
