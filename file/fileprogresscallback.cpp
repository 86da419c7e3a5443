#include "file/fileprogresscallback.h"

#include <QString>

#include "app/web/lhttpserver.h"
#include "core/lfile.h"
#include "core/utils.h"
#include "file/filetransfer.h"
#include "protocol/quillmarwindowsignals.h"

void FileProgressCallback::onStart(FileTransfer *transfer) {
    QuillmarWindowSignals *window = QuillmarWindowSignals::getInstance();
    const QString &from = transfer->getFromDevice().getDevName();
    for (LFile *item : transfer->getFiles()) {
        item->setUuid(Utils::getUUID());
        if (window)
            emit window->sigRecviceFile(item, item->getUuid(), item->getFileName(), from, item->getFileSize(),
                                        true, !item->isDirectory(), false);
    }
}

void FileProgressCallback::onProgress(FileTransfer *, LFile *item) {
    if (QuillmarWindowSignals *window = QuillmarWindowSignals::getInstance())
        emit window->sigRecviceFileProgress(item->getUuid(), item->getProgress());
}

void FileProgressCallback::onFinish(FileTransfer *transfer, LFile *item, bool ok) {
    QuillmarWindowSignals *window = QuillmarWindowSignals::getInstance();
    if (!ok) {
        if (window)
            emit window->sigRecviceFileSuccess(item->getUuid(), false, QString());
        return;
    }
    if (window)
        emit window->sigRecviceFileSuccess(item->getUuid(), true, item->getPath());
    const Device &from = transfer->getFromDevice();
    LHttpServer::sendWebSocketMessage(item->getFileName(), from.getDevName(), QString(), 2, from.getDevMode(),
                                      QString::fromStdString(Utils::computeSize(item->getFileSize())), true,
                                      false, false);
}
