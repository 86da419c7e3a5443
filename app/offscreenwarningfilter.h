#pragma once

#include <QtGlobal>

// Qt's offscreen platform warns "This plugin does not support
// propagateSizeHints()" each time a window or dialog is shown; on a machine
// without a display that is every browser-access question, and it tells the
// user nothing. This filter drops exactly that warning there and hands every
// other message to the handler that was installed before.
class OffscreenWarningFilter {
public:
    OffscreenWarningFilter() = delete;

    // Installs the filter when the application runs on the offscreen
    // platform; after the application object exists. A second call does nothing.
    static void install();

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message);
    static QtMessageHandler previous;
};
