#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

class LFile;
class QLocalSocket;
class QuillmarWindow;

// The single-instance channel: a second launch hands its command-line
// arguments to the running instance as one frame (command 2000) over a local
// socket and exits.
class SingleInstance {
public:
    SingleInstance() = delete;

    static constexpr int handOverCommand = 2000;
    static constexpr int connectTimeoutMs = 1000;
    static constexpr int transferTimeoutMs = 30000;

    // The socket path of this user's instance: under $XDG_RUNTIME_DIR (private
    // to the user), else in the settings folder; never a bare name in a shared
    // /tmp that another user could take first.
    static QString serverPath();
    static QString serverPath(const QString &runtimeDir, const QString &configDir);

    // The frame for the arguments (without the program path); an argument that
    // does not fit whole in the 1 MiB payload is left out, the count still
    // gives all of them.
    static QByteArray buildFrame(const QStringList &arguments);
    // The arguments as the running instance must read them: a relative path
    // names a file under the second launch's working folder, not under the
    // running instance's, so it is made absolute against workingDir. Absolute
    // and empty arguments pass unchanged.
    static QStringList absoluteArguments(const QStringList &arguments, const QString &workingDir);

    // Reads one whole frame from the socket, waiting up to timeoutMs in all for
    // the header and the payload it announces, which may come in pieces. The
    // announced length is bounded by the payload limit. Returns the texts that
    // arrived (a missing text reads as empty); the command code is not looked at.
    static QStringList readFrame(QLocalSocket &socket, int timeoutMs);
    // The texts of one frame held in memory.
    static QStringList parseFrame(const QByteArray &frame);

    // One item per path that names an existing file or folder, in order; the
    // caller owns them.
    static std::vector<LFile *> itemsForPaths(const QStringList &paths);
    // The running instance's side: reads one hand-over frame, raises the
    // window and offers the paths that exist for sending.
    static void readSocketData(QLocalSocket *socket, QuillmarWindow *window);
};
