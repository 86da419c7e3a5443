#include "file/filesendprogresscallback.h"

#include <QString>

#include "app/web/lhttpserver.h"
#include "core/lfile.h"
#include "core/utils.h"
#include "file/filetransfer.h"
#include "protocol/quillmarwindowsignals.h"

void FileSendProgressCallback::onStart(FileTransfer *transfer) {
    announceItems(transfer, false);
}

void FileSendProgressCallback::onProgress(FileTransfer *, LFile *item) {
    reportProgress(item);
}

void FileSendProgressCallback::onFinish(FileTransfer *transfer, LFile *item, bool ok) {
    QuillmarWindowSignals *window = QuillmarWindowSignals::getInstance();
    if (window)
        emit window->sigRecviceFileSuccess(item->getUuid(), ok, item->getPath());
    if (!ok)
        return;
    const Device &to = transfer->getToDevice();
    LHttpServer::sendWebSocketMessage(item->getFileName(), to.getDevName(), QString(), 2, to.getDevMode(),
                                      QString::fromStdString(Utils::computeSize(item->getFileSize())), false,
                                      false, false);
}
