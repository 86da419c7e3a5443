#pragma once

class QWidget;

// Brings a top-level window in front of other applications' windows without
// leaving it always on top.
class WindowRaiser {
public:
    WindowRaiser() = delete;

    static void bringToFront(QWidget *window);
};
