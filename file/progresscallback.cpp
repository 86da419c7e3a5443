/*
 * Tells the window about a transfer through signals: one announcement per item, then percentages
 * that refer back to the item by its uuid.
 */
#include "file/progresscallback.h"

#include <QString>

#include "core/lfile.h"
#include "core/utils.h"
#include "file/filetransfer.h"
#include "protocol/quillmarwindowsignals.h"

void ProgressCallback::announceItems(FileTransfer *transfer, bool left) {
    QuillmarWindowSignals *window = QuillmarWindowSignals::getInstance();
    const QString &from = transfer->getFromDevice().getDevName();
    for (LFile *item : transfer->getFiles()) {
        // Set even when there is no window, and before the emit, because the signal carries the
        // id.
        item->setUuid(Utils::getUUID());
        if (window)
            emit window->sigRecviceFile(item, item->getUuid(), item->getFileName(), from, item->getFileSize(),
                                        left, !item->isDirectory(), false);
    }
}

void ProgressCallback::reportProgress(LFile *item) {
    if (QuillmarWindowSignals *window = QuillmarWindowSignals::getInstance())
        emit window->sigRecviceFileProgress(item->getUuid(), item->getProgress());
}
