/*
 * Starts the program, or passes its arguments to an instance that already answers on the local
 * socket and exits. The first instance takes over that socket, runs the hub's TCP, UDP and scan
 * work on its thread pool, and keeps the window in the GUI thread. Later starts arrive as socket
 * connections and are handled in the event loop. Pool tasks and transfers refer to the hub and the
 * window, so the order of teardown matters.
 */
#include <QApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <memory>
#include <vector>

#include "app/appfont.h"
#include "app/offscreenwarningfilter.h"
#include "app/quillmarwindow.h"
#include "app/quitonsignals.h"
#include "app/runtimefolder.h"
#include "app/singleinstance.h"
#include "app/terminalnotice.h"
#include "app/translationmanager.h"
#include "app/web/lhttpserver.h"
#include "core/config.h"
#include "core/lfile.h"
#include "core/platform/platform.h"
#include "core/threadpool.h"
#include "protocol/quillmar.h"

namespace {

QStringList argumentsAfterProgram(int argc, char *argv[]) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    return arguments;
}

} // namespace

int main(int argc, char *argv[]) {
    // Before any thread allocates: decoded pictures must not stay with the threads that freed them.
    Platform::returnLargeBlocksWhenFreed();
    // Before Qt looks for it: the single-instance socket lives there too.
    RuntimeFolder::ensure();
    QApplication app(argc, argv);
    OffscreenWarningFilter::install();
    // Comes before any window is built, because widgets take their colours from Config.
    Config::instance()->init();
    TranslationManager::instance()->loadLanguageFromSettings();
    // Needs the QApplication for the font database, and precedes the window so that its widgets
    // start with this font.
    QApplication::setFont(AppFont::make());
    // Closing or hiding the last window does not end the event loop; something has to ask for the
    // quit.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::addLibraryPath(QStringLiteral("./plugins"));

    const QString serverPath = SingleInstance::serverPath();
    QLocalSocket probe;
    probe.connectToServer(serverPath, QIODevice::ReadWrite);
    if (probe.waitForConnected(SingleInstance::connectTimeoutMs)) {
        // The current folder goes into the conversion because the receiving process may run in
        // another one, where a relative path would name a different file.
        const QByteArray frame = SingleInstance::buildFrame(
            SingleInstance::absoluteArguments(argumentsAfterProgram(argc, argv), QDir::currentPath()));
        probe.write(frame);
        probe.flush();
        probe.waitForBytesWritten(SingleInstance::transferTimeoutMs);
        probe.close();
        // Unix keeps the low eight bits of an exit status, so a shell sees 255 after a handover.
        return -1;
    }

    // A socket file left by a crashed process would make listen() fail. This must follow the
    // failed probe: done earlier, it would take the name away from a running instance.
    QLocalServer::removeServer(serverPath);
    QLocalServer server;
    // Only this user may hand paths to the running instance.
    server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server.listen(serverPath)) {
        return 1;
    }

    int exitCode = 0;
    {
        // Declared first in this block, so it is destroyed last, after the window and the hub.
        QuitOnSignals quitOnSignals;
        auto window = std::make_unique<QuillmarWindow>();
        auto hub = std::make_unique<Quillmar>(window->windowSignals(), LHttpServer::factory());
        Quillmar &peers = *hub;
        // The tasks capture the hub by reference, which holds because destroying the hub joins its
        // pool.
        hub->threadPool->enqueue([&peers] { peers.tcpProtocol.createTcpServer(); });
        hub->threadPool->enqueue([&peers] { peers.udpProtocol.handleUdp(); });
        hub->threadPool->enqueue([&peers] { peers.deviceManager.scannDevice(); });

        window->setWindowTitle(QStringLiteral("Quillmar"));
        window->show();
        TerminalNotice::printStartLine(Config::instance()->snapshot().web_service, window->webAddress(),
                                       hub->tcpPortInUse());

        QuillmarWindow *windowPtr = window.get();
        QObject::connect(
            &server, &QLocalServer::newConnection, &server,
            [&server, windowPtr] {
                QLocalSocket *connection = server.nextPendingConnection();
                if (connection == nullptr) {
                    return;
                }
                // The data may have arrived before this handler ran. Waiting for a further
                // readyRead would then run into the timeout although the frame is already there.
                if (connection->bytesAvailable() > 0 ||
                    connection->waitForReadyRead(SingleInstance::transferTimeoutMs)) {
                    SingleInstance::readSocketData(connection, windowPtr);
                }
                connection->close();
                // Frees the socket now; as a child of the server it would otherwise stay until the
                // program ends.
                connection->deleteLater();
            },
            Qt::DirectConnection);
        // Fires before exec() returns, while the hub and the server both still exist.
        QObject::connect(
            &app, &QCoreApplication::aboutToQuit, &server,
            [&peers, &server] {
                peers.close();
                server.close();
            },
            Qt::DirectConnection);

        // The first instance has nobody to send its arguments to, so it opens the device picker
        // for them itself.
        std::vector<LFile *> ownItems = SingleInstance::itemsForPaths(argumentsAfterProgram(argc, argv));
        if (!ownItems.empty()) {
            window->setWindowToTopLayer();
            window->showDeviceSelecter(ownItems);
        }

        exitCode = QApplication::exec();

        // The window's own send and answer threads still use the hub and the
        // window: cancel and join them first, then the hub (its pool joins the
        // loops), then store what the window received but has not shown yet,
        // then the window.
        window->stopTransfers();
        // Every pool task has ended after this, so the reference captured as peers must not be
        // used any more.
        hub.reset();
        window->drainReceived();
        window.reset();
    }
    return exitCode;
}
