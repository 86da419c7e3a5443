#include "file/fileprogresscallback.h"

#include <QString>

#include "app/web/lhttpserver.h"
#include "core/lfile.h"
#include "core/utils.h"
#include "file/filetransfer.h"
#include "protocol/quillmarwindowsignals.h"

void FileProgressCallback::onStart(FileTransfer *transfer) {
    announceItems(transfer, true);
}

void FileProgressCallback::onProgress(FileTransfer *, LFile *item) {
    reportProgress(item);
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
