/*
 * Packs the arguments of one start into a single frame and turns such a frame back into file items
 * for the device picker. The sending side uses absoluteArguments and buildFrame; on the receiving
 * side readSocketData runs readFrame, parseFrame and itemsForPaths in that order. Short or late
 * input and paths that do not exist shorten the list instead of raising an error.
 */
#include "app/singleinstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>

#include <memory>
#include <vector>

#include "app/quillmarwindow.h"
#include "core/config.h"
#include "core/datadec.h"
#include "core/dataenc.h"
#include "core/lfile.h"
#include "core/limits.h"

namespace {
const QString serverName = QStringLiteral("quillmar_server");

qint32 readBigEndian(const char *bytes) {
    // Read as unsigned, because a plain char of 0x80 or more could be sign-extended and spoil the
    // higher bytes. The bytes 0, 0, 1, 2 give 258.
    const auto *b = reinterpret_cast<const unsigned char *>(bytes);
    return static_cast<qint32>((quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) |
                               quint32(b[3]));
}
} // namespace

QString SingleInstance::serverPath(const QString &runtimeDir, const QString &configDir) {
    // An unset or missing runtime directory falls back to the configuration directory. Two
    // processes meet only if both arrive at the same path.
    if (!runtimeDir.isEmpty() && QFileInfo(runtimeDir).isDir()) {
        return QDir(runtimeDir).filePath(serverName);
    }
    return QDir(configDir).filePath(serverName);
}

QString SingleInstance::serverPath() {
    return serverPath(qEnvironmentVariable("XDG_RUNTIME_DIR"), Config::instance()->configDir);
}

QByteArray SingleInstance::buildFrame(const QStringList &arguments) {
    std::vector<signed char> buffer(Limits::maxInstanceFrameBytes);
    DataEnc enc(buffer.data(), static_cast<int>(buffer.size()));
    for (const QString &argument : arguments) {
        enc.putString(argument);
    }
    enc.setCmd(handOverCommand).setCount(static_cast<int>(arguments.size()));
    const signed char *data = enc.getData();
    // Copies the bytes, so the frame outlives the local buffer.
    return QByteArray(reinterpret_cast<const char *>(data), enc.getDataLen());
}

QStringList SingleInstance::absoluteArguments(const QStringList &arguments, const QString &workingDir) {
    const QDir base(workingDir);
    QStringList absolute;
    for (const QString &argument : arguments) {
        // The receiving process may have another working directory: "a.txt" typed in /home/u has
        // to travel as "/home/u/a.txt". An empty argument stays empty, as resolving it would yield
        // the directory itself.
        absolute.append(argument.isEmpty() || QDir::isAbsolutePath(argument)
                            ? argument
                            : base.absoluteFilePath(argument));
    }
    return absolute;
}

QStringList SingleInstance::parseFrame(const QByteArray &frame) {
    if (frame.size() < Limits::frameHeaderBytes) {
        return {};
    }
    QByteArray copy = frame;
    DataDec dec(reinterpret_cast<signed char *>(copy.data()), static_cast<int>(copy.size()));
    const int count = dec.getCount();
    QStringList texts;
    // Each text takes at least its 4-byte length, which bounds a forged count.
    const int most = (static_cast<int>(copy.size()) - Limits::frameHeaderBytes) / 4;
    // A 20-byte payload allows at most 5 texts whatever the count says, and a negative count
    // yields none.
    for (int i = 0; i < count && i < most; ++i) {
        std::unique_ptr<char[]> text(dec.getStr());
        texts.append(text ? QString::fromUtf8(text.get()) : QString());
    }
    return texts;
}

QStringList SingleInstance::readFrame(QLocalSocket &socket, int timeoutMs) {
    // One deadline covers header and payload, so a slow sender cannot renew the wait with each
    // byte.
    const QDeadlineTimer deadline(timeoutMs);
    QByteArray frame;
    auto readUpTo = [&](qsizetype wanted) {
        while (frame.size() < wanted) {
            // Waits only when nothing is buffered, since waitForReadyRead waits for new data and
            // would ignore bytes already there.
            if (socket.bytesAvailable() == 0) {
                const qint64 left = deadline.remainingTime();
                if (left == 0 || !socket.waitForReadyRead(static_cast<int>(left))) {
                    return false;
                }
            }
            frame.append(socket.read(wanted - frame.size()));
        }
        return true;
    };
    if (!readUpTo(Limits::frameHeaderBytes)) {
        return {};
    }
    const qint32 length = readBigEndian(frame.constData() + 8);
    // A negative length becomes 0, and a large one is cut so that header and payload together stay
    // within maxInstanceFrameBytes.
    const qint32 payload = qBound(0, length, Limits::maxInstanceFrameBytes - Limits::frameHeaderBytes);
    // A frame cut short still yields the texts that arrived whole.
    readUpTo(Limits::frameHeaderBytes + payload);
    return parseFrame(frame);
}

std::vector<LFile *> SingleInstance::itemsForPaths(const QStringList &paths) {
    std::vector<LFile *> items;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (path.isEmpty() || !info.exists()) {
            continue;
        }
        // Ownership passes to the caller along with the raw pointers.
        auto *item = new LFile();
        item->setFileName(info.fileName());
        item->setFileSize(info.size());
        item->setPath(path);
        item->setIsDirectory(info.isDir());
        items.push_back(item);
    }
    return items;
}

void SingleInstance::readSocketData(QLocalSocket *socket, QuillmarWindow *window) {
    std::vector<LFile *> items = itemsForPaths(readFrame(*socket, transferTimeoutMs));
    // The window comes forward even when no usable path arrived, so a start without files still
    // shows it.
    window->setWindowToTopLayer();
    if (!items.empty()) {
        window->showDeviceSelecter(items);
    }
}
