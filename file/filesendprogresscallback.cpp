/*
 * Passes the sender's events to the window as signals and, for items sent whole, to the browser
 * pages through the hub.
 */
#include "file/filesendprogresscallback.h"

#include <QString>

#include "core/lfile.h"
#include "file/filetransfer.h"
#include "protocol/quillmar.h"
#include "protocol/quillmarwindowsignals.h"
#include "protocol/webchatitem.h"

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
    // A failed item ends with the window's signal; a completed one goes on to the hub even when no
    // window exists.
    if (!ok)
        return;
    const Device &to = transfer->getToDevice();
    if (hub != nullptr)
        hub->reportChatItem(
            WebChatItem::file(*item, to.getDevName(), to.getDevMode(), QString(), 2, false, false));
}
