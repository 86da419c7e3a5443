/*
 * Builds the chat items for texts and for files, each from a default item. What a function does
 * not set keeps the struct's default: a text has messageType 0 and an empty path and size, and
 * isClip stays false in both kinds.
 */
#include "protocol/webchatitem.h"

#include "core/lfile.h"
#include "core/utils.h"

WebChatItem WebChatItem::text(const QString &message, const QString &devName, int devType, bool isLeft) {
    WebChatItem item;
    item.message = message;
    item.devName = devName;
    item.devType = devType;
    item.isLeft = isLeft;
    // Texts have always gone out marked as files; the page ignores the flag for them.
    item.isFile = true;
    return item;
}

WebChatItem WebChatItem::file(const LFile &file, const QString &devName, int devType, const QString &filePath,
                              int messageType, bool isLeft, bool isFile) {
    WebChatItem item;
    item.message = file.getFileName();
    item.devName = devName;
    item.filePath = filePath;
    item.messageType = messageType;
    item.devType = devType;
    item.fileSize = QString::fromStdString(Utils::computeSize(file.getFileSize()));
    item.isLeft = isLeft;
    item.isFile = isFile;
    return item;
}
