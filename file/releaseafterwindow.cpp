/*
 * Runs a release callback at once when no window object exists, and otherwise queues it on that
 * object's thread.
 */
#include "file/releaseafterwindow.h"

#include <QMetaObject>
#include <QThread>

#include <utility>

#include "protocol/quillmarwindowsignals.h"

void ReleaseAfterWindow::post(std::function<void()> release) {
    QuillmarWindowSignals *window = QuillmarWindowSignals::getInstance();
    if (window == nullptr) {
        release();
        return;
    }
    // Queued even if the caller is already on the window's thread, so the release does not run
    // inside this call.
    QMetaObject::invokeMethod(window, std::move(release), Qt::QueuedConnection);
}
