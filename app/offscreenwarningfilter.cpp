#include "app/offscreenwarningfilter.h"

#include <QGuiApplication>
#include <QString>

QtMessageHandler OffscreenWarningFilter::previous = nullptr;

void OffscreenWarningFilter::install() {
    if (previous != nullptr || QGuiApplication::platformName() != QLatin1String("offscreen")) {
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
