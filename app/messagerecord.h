#pragma once

#include <QString>
#include <QtGlobal>

class Message;

// The values that one record of the message store is written from: taken
// from a chat item, or filled in for a text that has no item yet (texts
// received faster than the window builds their bubbles).
struct MessageRecord {
    QString uuid;
    bool file = false;
    // The text of a bubble (stored encrypted), or a file item's name.
    QString message;
    QString deviceName;
    int dataVersion = 0;
    bool isLeft = false;
    int devMode = -1;
    QString filePath;
    bool completed = false;
    bool recviced = false;
    qint64 fileSize = 0;
    QString fileSizeStr;

    // A file record when the item is exactly a file item, else a text record.
    static MessageRecord of(const Message &item);
    static MessageRecord text(const QString &uuid, const QString &text, const QString &deviceName,
                              int devMode, bool isLeft);
};
