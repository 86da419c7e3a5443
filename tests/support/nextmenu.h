#pragma once

// Acts on the next popup menu that opens (menus block in their own event
// loop, so the choice is made from a timer).
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <functional>

namespace NextMenu {

// Picks the entry with that text; an empty or unknown text dismisses the
// menu. whileOpen runs first, while the menu's loop is running.
inline void choose(const QString &text, const std::function<void()> &whileOpen = {}) {
    QTimer::singleShot(50, [=] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (menu == nullptr) {
            choose(text, whileOpen);
            return;
        }
        if (whileOpen)
            whileOpen();
        for (QAction *action : menu->actions()) {
            if (!text.isEmpty() && action->text() == text) {
                menu->setActiveAction(action);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        }
        menu->close();
    });
}

} // namespace NextMenu
