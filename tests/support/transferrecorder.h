#pragma once

// Records the window's transfer signals on the test's own thread, the way the
// real window receives them (queued behind each other), and lets a test act on
// an item while it is announced (for example cancel it on its first progress).

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <vector>

#include "core/lfile.h"
#include "protocol/acceptfiles.h"
#include "protocol/quillmarwindowsignals.h"

class TransferRecorder : public QObject {
public:
    struct Item {
        QString uuid;
        QString name;
        QString userName;
        qint64 size = 0;
        bool left = false;
        bool isFile = true;
        QList<int> progress;
        int ends = 0;
        bool completed = false;
        QString path;
        LFile *handle = nullptr; // valid until the end was recorded
    };

    explicit TransferRecorder(QuillmarWindowSignals *window) {
        connect(window, &QuillmarWindowSignals::sigRecviceFile, this,
                [this](LFile *lFile, QString uuid, QString message, QString userName, mlong fileSize,
                       bool left, bool isFile, bool) {
                    Item &item = items[uuid];
                    item.uuid = uuid;
                    item.name = message;
                    item.userName = userName;
                    item.size = fileSize;
                    item.left = left;
                    item.isFile = isFile;
                    item.handle = lFile;
                    order.push_back(uuid);
                });
        connect(window, &QuillmarWindowSignals::sigRecviceFileProgress, this,
                [this](QString uuid, int progress) {
                    Item &item = items[uuid];
                    item.progress.append(progress);
                    if (onProgress && item.handle)
                        onProgress(item);
                });
        connect(window, &QuillmarWindowSignals::sigRecviceFileSuccess, this,
                [this](QString uuid, bool completed, QString filePath) {
                    Item &item = items[uuid];
                    ++item.ends;
                    item.completed = completed;
                    item.path = filePath;
                    item.handle = nullptr;
                    ++endCount;
                });
        connect(window, &QuillmarWindowSignals::sigRequstRecvFiles, this,
                [this](AcceptFiles *offer) { offers.push_back(offer); });
    }

    // Items of one side in announcement order.
    std::vector<Item> side(bool left) const {
        std::vector<Item> out;
        for (const QString &uuid : order) {
            const Item &item = items.at(uuid);
            if (item.left == left)
                out.push_back(item);
        }
        return out;
    }

    // Items of one side that did not end exactly once, failed: empty when every
    // item of that side did.
    QStringList notFailedOnce(bool left) const {
        QStringList out;
        for (const Item &item : side(left)) {
            if (item.ends != 1 || item.completed)
                out << QStringLiteral("%1: %2 ends, last %3")
                           .arg(item.name)
                           .arg(item.ends)
                           .arg(item.completed ? QStringLiteral("completed") : QStringLiteral("failed"));
        }
        return out;
    }

    // Runs the event loop until done() holds or the time is up.
    static bool waitFor(const std::function<bool()> &done, int ms = 20000) {
        QDeadlineTimer deadline(ms);
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

    std::map<QString, Item> items;
    QStringList order;
    std::vector<AcceptFiles *> offers;
    int endCount = 0;
    std::function<void(Item &)> onProgress;
};
