/*
 * One event filter on both the view and its viewport turns right-button presses into a small menu
 * and swallows tool tips. The open menu can take the focus from the view, so showMenu() and
 * focusOutEvent() share a flag that keeps the selection until the chosen action has used it.
 */
#include "app/customtextbrowser.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextDocument>

CustomTextBrowser::CustomTextBrowser(QWidget *parent) : QTextBrowser(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    // Texts come from peers and browsers: a link in them is never followed.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    installEventFilter(this);
    // Mouse presses land on the viewport, not on the view itself.
    viewport()->installEventFilter(this);
}

bool CustomTextBrowser::eventFilter(QObject *watched, QEvent *event) {
    if (watched == this || watched == viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::RightButton) {
                showMenu(mouse->globalPosition().toPoint());
                // Consumed, so the press cannot move the cursor or drop the selection that the
                // menu has worked on.
                return true;
            }
        } else if (event->type() == QEvent::ToolTip) {
            return true;
        }
    }
    return QTextBrowser::eventFilter(watched, event);
}

void CustomTextBrowser::showMenu(const QPoint &globalPos) {
    menuOpen = true;
    QMenu menu(this);
    QAction *copyAction = menu.addAction(QStringLiteral("复制"));
    QAction *selectAllAction = menu.addAction(QStringLiteral("选择全部"));
    QAction *chosen = menu.exec(globalPos);
    if (chosen == copyAction) {
        // copy() does nothing without a selection; in that case the whole text goes to the
        // clipboard.
        if (textCursor().hasSelection()) {
            copy();
        } else {
            QApplication::clipboard()->setText(toPlainText());
        }
    } else if (chosen == selectAllAction) {
        selectAll();
    }
    menuOpen = false;
}

QSize CustomTextBrowser::sizeHint() const {
    // The document's height is fractional and gets cut to whole pixels: 57.6 becomes 57.
    return {QTextBrowser::sizeHint().width(), static_cast<int>(document()->size().height())};
}

void CustomTextBrowser::focusOutEvent(QFocusEvent *event) {
    // Clearing while the menu is open would make its copy action find no selection and take the
    // whole text instead.
    if (!menuOpen) {
        QTextCursor cursor = textCursor();
        cursor.clearSelection();
        setTextCursor(cursor);
    }
    QTextBrowser::focusOutEvent(event);
}

void CustomTextBrowser::contextMenuEvent(QContextMenuEvent *event) {
    // The view's standard menu never shows; the right-button press opens ours.
    Q_UNUSED(event);
}
