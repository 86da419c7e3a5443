/*
 * Passes the receiver's transfer events on: start and progress go to announceItems() and
 * reportProgress(), the end of an item goes to the window as a signal and, if it succeeded, to the
 * hub as a chat item.
 */
#include "file/fileprogresscallback.h"

#include <QString>

#include "core/lfile.h"
#include "file/filetransfer.h"
#include "protocol/quillmar.h"
#include "protocol/quillmarwindowsignals.h"
#include "protocol/webchatitem.h"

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
    // Window and hub are tested separately, so a finished item still reaches the hub when there is
    // no window.
    if (window)
        emit window->sigRecviceFileSuccess(item->getUuid(), true, item->getPath());
    const Device &from = transfer->getFromDevice();
    if (hub != nullptr)
        hub->reportChatItem(
            WebChatItem::file(*item, from.getDevName(), from.getDevMode(), QString(), 2, true, false));
}
