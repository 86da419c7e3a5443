// The text-edit menu and the copy dialog: one right press gives one menu of
// five actions, whose entries act on the edit; other presses pass; tool tips
// are swallowed; the copy dialog copies what is in its field.
#include <QApplication>
#include <QClipboard>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/copyabletextdialog.h"
#include "app/edittexteventfilter.h"
#include "dialogwatcher.h"

namespace {

// "hello world" with "world" selected.
void selectWorld(QTextEdit &edit) {
    edit.setPlainText(QStringLiteral("hello world"));
    QTextCursor cursor = edit.textCursor();
    // Positions lie between characters: 6 is just before "w" and 11 after "d". KeepAnchor holds
    // the anchor at 6 while the position moves, which makes the selection.
    cursor.setPosition(6);
    cursor.setPosition(11, QTextCursor::KeepAnchor);
    // textCursor() returned a copy, so the edit keeps its old selection until the copy is set
    // back.
    edit.setTextCursor(cursor);
}

// A right press as the window system delivers it: to the viewport under the
// pointer, followed (on Linux) by a context-menu event.
void rightPressLikeTheSystem(QWidget &top, QTextEdit &edit) {
    const QPoint inViewport(20, 10);
    // The press goes to the native window, not to a widget, so Qt itself picks the child under the
    // point. That takes coordinates of the top widget, hence mapTo(), and a window that has been
    // shown, because windowHandle() is null before.
    QTest::mousePress(top.windowHandle(), Qt::RightButton, {}, edit.viewport()->mapTo(&top, inViewport));
    QTest::mouseRelease(top.windowHandle(), Qt::RightButton, {}, edit.viewport()->mapTo(&top, inViewport));
}

} // namespace

// Covers the event filter in two ways: through real presses on a shown window, and by calling
// eventFilter() directly, where true means swallowed and false means passed on. Menus and message
// boxes hold up the code that opens them, so a DialogWatcher has to exist before the press or
// click. It gives the preset answer and records what appeared for the comparisons afterwards.
class TestTextEditMenu : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(home.isValid());
        qputenv("HOME", home.path().toUtf8());
    }

    void onePressOneMenu_data() {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("clipboard");
        // Each row names the entry to choose, then the text, selection and clipboard expected
        // afterwards. All start from "hello world" with "world" selected and "before" on the
        // clipboard. Cutting leaves "hello " with its trailing space.
        QTest::newRow("cut") << QStringLiteral("剪切") << QStringLiteral("hello ") << QString()
                             << QStringLiteral("world");
        QTest::newRow("copy") << QStringLiteral("复制") << QStringLiteral("hello world")
                              << QStringLiteral("world") << QStringLiteral("world");
        // Selecting everything must not touch the clipboard, so "before" stays.
        QTest::newRow("select all") << QStringLiteral("选择全部") << QStringLiteral("hello world")
                                    << QStringLiteral("hello world") << QStringLiteral("before");
        // Pasting replaces the selected "world" and leaves nothing selected.
        QTest::newRow("paste") << QStringLiteral("粘贴") << QStringLiteral("hello before") << QString()
                               << QStringLiteral("before");
        QTest::newRow("cancel") << QStringLiteral("取消") << QStringLiteral("hello world")
                                << QStringLiteral("world") << QStringLiteral("before");
        // The empty choice closes the menu without an entry. The outcome must equal that of the
        // cancel entry.
        QTest::newRow("dismissed") << QString() << QStringLiteral("hello world") << QStringLiteral("world")
                                   << QStringLiteral("before");
    }

    void onePressOneMenu() {
        QFETCH(QString, choice);
        QFETCH(QString, text);
        QFETCH(QString, selected);
        QFETCH(QString, clipboard);

        QWidget top;
        auto *layout = new QVBoxLayout(&top);
        // The edit belongs to top, which lives on the stack and deletes it at the end of the row.
        auto *edit = new QTextEdit(&top);
        layout->addWidget(edit);
        EditTextEventFilter::install(edit);
        top.resize(300, 200);
        top.show();
        // Presses sent to a window that is not yet on screen may be lost, so wait for it first.
        QVERIFY(QTest::qWaitForWindowExposed(&top));
        selectWorld(*edit);
        // The clipboard outlives a row, so it is reset here. The known text also tells "left
        // alone" from "copied".
        QApplication::clipboard()->setText(QStringLiteral("before"));

        DialogWatcher watcher;
        watcher.menuAnswer = choice;
        rightPressLikeTheSystem(top, *edit);
        QTRY_COMPARE(watcher.menus.size(), size_t(1));
        // Time for a second menu (the edit's own) to show if it would.
        QTest::qWait(300);
        QCOMPARE(watcher.menus.size(), size_t(1));
        // The comparison covers order as well as wording, so moving or adding an entry fails every
        // row.
        QCOMPARE(watcher.menus.front().actions,
                 QStringList({QStringLiteral("复制"), QStringLiteral("粘贴"), QStringLiteral("剪切"),
                              QStringLiteral("选择全部"), QStringLiteral("取消")}));
        QCOMPARE(edit->toPlainText(), text);
        QCOMPARE(edit->textCursor().selectedText(), selected);
        QCOMPARE(QApplication::clipboard()->text(), clipboard);
    }

    void pressReachesEditOnlyWhenNotRight() {
        QTextEdit edit;
        EditTextEventFilter::install(&edit);
        edit.resize(200, 100);
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        // The selection must exist before the presses, because a cursor without one could not show
        // whether a press moved it.
        selectWorld(edit);

        // A left press goes through: the selection collapses.
        QTest::mouseClick(edit.viewport(), Qt::LeftButton, {}, QPoint(2, 2));
        QVERIFY(edit.textCursor().selectedText().isEmpty());

        // A right press sent to the edit object itself is ours: the cursor stays.
        selectWorld(edit);
        DialogWatcher watcher;
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), edit.mapToGlobal(QPointF(2, 2)),
                          Qt::RightButton, Qt::RightButton, Qt::NoModifier);
        // sendEvent() returns once the menu has been dealt with, so the menu count can be compared
        // without waiting.
        QVERIFY(QApplication::sendEvent(&edit, &press));
        QCOMPARE(watcher.menus.size(), size_t(1));
        QCOMPARE(edit.textCursor().selectedText(), QStringLiteral("world"));

        QHelpEvent tip(QEvent::ToolTip, QPoint(2, 2), edit.mapToGlobal(QPoint(2, 2)));
        QVERIFY(EditTextEventFilter::getInstance()->eventFilter(&edit, &tip));
        QHelpEvent viewportTip(QEvent::ToolTip, QPoint(2, 2), edit.mapToGlobal(QPoint(2, 2)));
        // The content area of a QTextEdit is a child widget, the viewport, which receives its own
        // tool-tip events. Both objects must be covered or the tip would still appear.
        QVERIFY(EditTextEventFilter::getInstance()->eventFilter(edit.viewport(), &viewportTip));
    }

    void otherObjectsPassUnchanged() {
        QPushButton button;
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::RightButton,
                          Qt::RightButton, Qt::NoModifier);
        // The filter is not installed on the button. Calling it directly tests its own check of
        // the object, which must hold even for a right press.
        QVERIFY(!EditTextEventFilter::getInstance()->eventFilter(&button, &press));
        QHelpEvent tip(QEvent::ToolTip, QPoint(1, 1), QPoint(1, 1));
        QVERIFY(!EditTextEventFilter::getInstance()->eventFilter(&button, &tip));
    }

    void copyDialogCopiesTheEditedText() {
        CopyableTextDialog dialog(QStringLiteral("<b>as received</b>"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("自由复制文本"));
        // The tags come back as typed, which shows that the text was set as plain text and not
        // rendered as HTML.
        QCOMPARE(dialog.textEdit()->toPlainText(), QStringLiteral("<b>as received</b>"));
        QVERIFY(dialog.isModal() || dialog.windowModality() == Qt::ApplicationModal);
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
        QCOMPARE(dialog.minimumSize(), QSize(200, 200));

        // Changed after construction, so that copying the constructor's text instead of the
        // field's content would be noticed.
        dialog.textEdit()->setPlainText(QStringLiteral("edited"));
        auto *button = dialog.findChild<QPushButton *>();
        QVERIFY(button);
        QCOMPARE(button->text(), QStringLiteral("复制全部文本"));

        DialogWatcher watcher;
        watcher.boxAnswer = QStringLiteral("OK");
        // The click is queued and runs once exec() has started its event loop. exec() blocks until
        // the dialog closes, so a click placed after it would never come.
        QTimer::singleShot(0, button, &QPushButton::click);
        dialog.show();
        dialog.exec();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("edited"));
        QCOMPARE(watcher.boxes.size(), size_t(1));
        QCOMPARE(watcher.boxes.front().title, QStringLiteral("提示"));
        QCOMPARE(watcher.boxes.front().text, QStringLiteral("文本已复制到剪切板"));
        // The dialog closes itself after the message; without that, exec() would not have
        // returned.
        QVERIFY(!dialog.isVisible());
    }

private:
    QTemporaryDir home;
};

// Creates the QApplication that widgets and the clipboard need before running the slots.
QTEST_MAIN(TestTextEditMenu)
#include "tst_texteditmenu.moc"
