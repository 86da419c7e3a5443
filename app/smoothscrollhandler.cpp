/*
 * Turns wheel events on the viewport of one scroll area into fixed steps of its vertical scroll
 * bar, and consumes them so that the area does not scroll a second time.
 */
#include "app/smoothscrollhandler.h"

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

namespace {
constexpr int notch = 120;
}

SmoothScrollHandler::SmoothScrollHandler(QAbstractScrollArea *area, int step, QObject *parent)
    : QObject(parent), area(area), step(step) {}

bool SmoothScrollHandler::eventFilter(QObject *obj, QEvent *event) {
    if (event->type() == QEvent::Wheel && area != nullptr && obj == area->viewport()) {
        const int delta = static_cast<QWheelEvent *>(event)->angleDelta().y();
        QScrollBar *bar = area->verticalScrollBar();
        if (delta >= notch) {
            if (bar->value() == bar->minimum()) {
                emit topReached();
                return true;
            }
            // setValue() clamps to the bar's range, so the last step may be shorter.
            bar->setValue(bar->value() - step);
        } else if (delta <= -notch) {
            bar->setValue(bar->value() + step);
        }
        // A delta of 40 moves nothing and is still consumed.
        return true;
    }
    return QObject::eventFilter(obj, event);
}
