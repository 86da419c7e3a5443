#include "app/offscreenwarningfilter.h"

#include <QString>

#include "app/terminalnotice.h"

QtMessageHandler OffscreenWarningFilter::previous = nullptr;

void OffscreenWarningFilter::install() {
    if (previous != nullptr || !TerminalNotice::withoutDisplay()) {
        return;
    }
    previous = qInstallMessageHandler(&OffscreenWarningFilter::handle);
}

void OffscreenWarningFilter::handle(QtMsgType type, const QMessageLogContext &context,
                                    const QString &message) {
    if (type == QtWarningMsg &&
        message == QLatin1String("This plugin does not support propagateSizeHints()")) {
        return;
    }
    if (previous != nullptr) {
        previous(type, context, message);
    }
}
