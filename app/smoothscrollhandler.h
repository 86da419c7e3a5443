#pragma once

#include <QObject>

class QAbstractScrollArea;

// Wheel filter of the chat list: one fixed step per notch, nothing for the
// small deltas of high-resolution wheels.
class SmoothScrollHandler : public QObject {
    Q_OBJECT

public:
    SmoothScrollHandler(QAbstractScrollArea *area, int step, QObject *parent);

    bool eventFilter(QObject *obj, QEvent *event) override;

signals:
    // A notch up while the list already shows its top: the scroll bar does not
    // move, so nothing else tells that the user asks for older rows (a short
    // list has no scroll bar at all).
    void topReached();

private:
    QAbstractScrollArea *area;
    int step;
};
