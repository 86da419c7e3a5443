/*
 * Flattens a chat item, or the bare values of a text, into a plain record, so that storing needs
 * no widget.
 */
#include "app/messagerecord.h"

#include "app/message.h"
#include "app/messagefile.h"

MessageRecord MessageRecord::of(const Message &item) {
    MessageRecord record;
    record.uuid = item.getUuid();
    record.message = item.getMessage();
    record.deviceName = item.getDeviceName();
    record.dataVersion = item.getDataVersion();
    record.isLeft = item.isLeft();
    record.devMode = item.getDevMode();
    // A file item is also a Message: only the exact class makes a file record.
    if (item.metaObject() == &MessageFile::staticMetaObject) {
        // The exact class was just compared, so the cast is sound; a class derived from
        // MessageFile would keep file false.
        const auto &fileItem = static_cast<const MessageFile &>(item);
        record.file = true;
        record.filePath = fileItem.getFilePath();
        record.completed = fileItem.isCompleted();
        record.recviced = fileItem.isRecviced();
        record.fileSize = fileItem.getFileSize();
        record.fileSizeStr = fileItem.getFileSizeStr();
    }
    return record;
}

MessageRecord MessageRecord::text(const QString &uuid, const QString &text, const QString &deviceName,
                                  int devMode, bool isLeft) {
    MessageRecord record;
    // The caller makes the uuid and gives it to the bubble too, which lets a later delete find
    // this record.
    record.uuid = uuid;
    record.message = text;
    record.deviceName = deviceName;
    record.devMode = devMode;
    record.isLeft = isLeft;
    return record;
}
