/*
 * One shared filter object serves the edits passed to install(), which attaches it to both the
 * edit and its viewport. eventFilter() maps the watched object back to its edit through editOf(),
 * opens the same menu for a right-button press and for the keyboard's menu key, and consumes tool
 * tips. Other events take their normal way.
 */
#include "app/edittexteventfilter.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTextEdit>

EditTextEventFilter *EditTextEventFilter::editTextEventFilterInstance = nullptr;

namespace {

// The edit behind a watched object: the edit itself or its viewport.
QTextEdit *editOf(QObject *watched) {
    if (auto *edit = dynamic_cast<QTextEdit *>(watched))
        return edit;
    // A parentless object gives a null parent, which the cast passes on as null. The viewport test
    // turns away other children of an edit.
    auto *edit = dynamic_cast<QTextEdit *>(watched->parent());
    if (edit != nullptr && edit->viewport() == watched)
        return edit;
    return nullptr;
}

void showMenu(QTextEdit *edit, const QPoint &globalPos) {
    QMenu menu(edit);
    QAction *copy = menu.addAction(QStringLiteral("复制"));
    QAction *paste = menu.addAction(QStringLiteral("粘贴"));
    QAction *cut = menu.addAction(QStringLiteral("剪切"));
    QAction *selectAll = menu.addAction(QStringLiteral("选择全部"));
    // No branch below handles this entry, so choosing it does the same as dismissing the menu:
    // nothing.
    menu.addAction(QStringLiteral("取消"));
    QAction *chosen = menu.exec(globalPos);
    if (chosen == copy)
        edit->copy();
    else if (chosen == paste)
        edit->paste();
    else if (chosen == cut)
        edit->cut();
    else if (chosen == selectAll)
        edit->selectAll();
}

} // namespace

EditTextEventFilter *EditTextEventFilter::getInstance() {
    if (editTextEventFilterInstance == nullptr)
        editTextEventFilterInstance = new EditTextEventFilter();
    return editTextEventFilterInstance;
}

void EditTextEventFilter::install(QTextEdit *edit) {
    EditTextEventFilter *filter = getInstance();
    edit->installEventFilter(filter);
    edit->viewport()->installEventFilter(filter);
    edit->setContextMenuPolicy(Qt::PreventContextMenu);
}

EditTextEventFilter::~EditTextEventFilter() {
    // Resetting the pointer lets getInstance() create a new filter instead of returning a deleted
    // one.
    if (editTextEventFilterInstance == this)
        editTextEventFilterInstance = nullptr;
}

bool EditTextEventFilter::eventFilter(QObject *watched, QEvent *event) {
    QTextEdit *edit = editOf(watched);
    if (edit == nullptr)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *press = static_cast<QMouseEvent *>(event);
        // Other buttons go on to the edit, which needs them to place the cursor and select.
        if (press->button() != Qt::RightButton)
            break;
        showMenu(edit, press->globalPosition().toPoint());
        // The press never reaches the edit: cursor and selection stay.
        return true;
    }
    case QEvent::ToolTip:
        return true;
    // cursorRect() is in viewport coordinates, so the viewport and not the edit maps the point to
    // the screen.
    case QEvent::ContextMenu:
        // Linux delivers a context-menu event right after the press that
        // already opened our menu; the keyboard's menu key opens ours too.
        if (static_cast<QContextMenuEvent *>(event)->reason() != QContextMenuEvent::Mouse)
            showMenu(edit, edit->viewport()->mapToGlobal(edit->cursorRect().center()));
        // Also consumed for the mouse reason, where nothing was opened here, so that one right
        // click gives one menu.
        return true;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
