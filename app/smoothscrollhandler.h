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

private:
    QAbstractScrollArea *area;
    int step;
};
