#include "app/windowraiser.h"

#include <QWidget>

void WindowRaiser::bringToFront(QWidget *window) {
    // X11 and Wayland have no portable "topmost then not topmost" trick; the
    // window manager decides, and show/raise/activate is what it honours.
    window->show();
    window->raise();
    window->activateWindow();
}
