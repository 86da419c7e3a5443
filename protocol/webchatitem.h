#pragma once

#include <QString>

class LFile;

// One chat item for the browser pages (command 1 of their conversation).
struct WebChatItem {
    QString message;     // the text, or the file name of a file item
    QString devName;     // the name shown above the item
    QString filePath;    // the file's path on this desktop, for "/file/" links; empty for texts
    int messageType = 0; // 0 text, 1 picture, 2 file
    int devType = 0;     // the device kind: 0 phone, else desktop
    QString fileSize;    // display text of the size; empty for texts
    bool isLeft = false; // received from a device, not sent from here
    bool isClip = false; // the text was sent to be copied
    bool isFile = false; // a file rather than a folder

    // A text exchanged with a device.
    static WebChatItem text(const QString &message, const QString &devName, int devType, bool isLeft);
    // A transfer item that completed: its name and size, with the path and kind given.
    static WebChatItem file(const LFile &item, const QString &devName, int devType, const QString &filePath,
                            int messageType, bool isLeft, bool isFile);
};
