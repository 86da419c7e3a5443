// The chat list: wheel steps, the context menu of each kind of row, copying a
// file item's name, and deleting the row of a running transfer.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QListWidget>
#include <QMenu>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <memory>

#include "app/message.h"
#include "app/messagedb.h"
#include "app/messagefile.h"
#include "app/quillmarwindow.h"
#include "app/smoothscrollhandler.h"
#include "core/config.h"
#include "core/device.h"
#include "core/lfile.h"

namespace {
// Chooses an entry of the next context menu that opens and reports its entries.
void chooseInNextMenu(const QString &choice, QStringList *entries) {
    // The choice is scheduled before the menu opens, because a modal menu blocks the code that
    // opened it. The lambda captures by value, so the text is copied and outlives the caller's
    // reference. The list is held only as a pointer and must stay alive until the menu has been
    // handled.
    QTimer::singleShot(50, [=] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (menu == nullptr) {
            // No menu is open yet, so look again in another 50 ms.
            chooseInNextMenu(choice, entries);
            return;
        }
        // The texts are collected before anything is chosen, as choosing an entry closes the menu.
        for (QAction *action : menu->actions())
            entries->append(action->text());
        for (QAction *action : menu->actions()) {
            if (action->text() == choice) {
                // Activates the entry through the keyboard, the way a user would, so the menu
                // itself returns the chosen action.
                menu->setActiveAction(action);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        }
        // Without a matching entry, as with the empty default of menuOf, the menu is closed so
        // that the blocked opener can go on.
        menu->close();
    });
}
} // namespace

// The tests drive one real window through its actions, signals and wheel events, and the window
// and the message store carry state from slot to slot. Order therefore matters:
// clearFilesCancelsRunningTransfers counts on the two rows left by menusOfEachKindOfRow, which
// itself first clears the lines added by the wheel test.
class TestChatList : public QObject {
    Q_OBJECT

private:
    QTemporaryDir home;
    // Declared after the temporary folder, so it is destroyed before the folder even if
    // cleanupTestCase does not get to run.
    std::unique_ptr<QuillmarWindow> window;

    QListWidget *list() const { return window->findChild<QListWidget *>(QStringLiteral("chatListWidget")); }

    // Opens the context menu of a row, picks the entry named by choice and returns the texts of
    // all entries. An empty choice just lists them. The helper is armed first; the signal then has
    // to block until the menu closes, because entries is filled meanwhile.
    QStringList menuOf(int row, const QString &choice = QString()) {
        QStringList entries;
        chooseInNextMenu(choice, &entries);
        // The rectangle is in viewport coordinates, which is also what a list's context menu
        // signal carries.
        const QPoint at = list()->visualItemRect(list()->item(row)).center();
        emit list()->customContextMenuRequested(at);
        return entries;
    }

private slots:
    void initTestCase() {
        QVERIFY(home.isValid());
        qputenv("HOME", home.path().toUtf8());
        Config::instance()->init();
        window = std::make_unique<QuillmarWindow>();
        window->resize(630, 668);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void shortNewestPageStillReachesOlderHistory() {
        // 21 stored rows: the newest page holds one row and the list has
        // nothing to scroll, yet a notch up must bring the older rows.
        for (int i = 1; i <= 21; ++i) {
            // Each row is a temporary that dies at the end of the loop step; only its stored
            // record is used later.
            Message row(QStringLiteral("h%1").arg(i), QStringLiteral("p"), 1, true, nullptr);
            row.setUuid(QStringLiteral("history%1").arg(i));
            MessageDB::instance().addMessage(&row);
        }
        QuillmarWindow fresh;
        fresh.resize(630, 668);
        fresh.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fresh));
        // Pages hold ten rows and the newest one takes the remainder: 21 % 10 = 1.
        QCOMPARE(fresh.rowCount(), 1);
        auto *freshList = fresh.findChild<QListWidget *>(QStringLiteral("chatListWidget"));
        // The scroll range settles only once the list is laid out, so it is polled.
        QTRY_COMPARE(freshList->verticalScrollBar()->maximum(), 0);
        const QPoint at = freshList->viewport()->rect().center();
        // An angle delta of 120 is one notch of an ordinary wheel; a positive value turns up,
        // towards older rows.
        QWheelEvent wheel(at, freshList->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(freshList->viewport(), &wheel);
        // One row plus the next page of ten makes 11. The older rows go in above, so h11 is now
        // first and h21 has moved from index 0 to 10.
        QCOMPARE(fresh.rowCount(), 11);
        QCOMPARE(fresh.rowWidget(0)->getMessage(), QStringLiteral("h11"));
        QCOMPARE(fresh.rowWidget(10)->getMessage(), QStringLiteral("h21"));
        // The store is shared by all windows in this process, and a later test counts its records.
        MessageDB::instance().deleteAllMessage();
    }

    // Only the direction and reaching a full notch count: 120 and 240 both move 30 up, while 60 is
    // below a notch and moves nothing.
    void wheelMovesOneStepPerNotch_data() {
        QTest::addColumn<int>("delta");
        QTest::addColumn<int>("moved");
        QTest::newRow("one notch up") << 120 << -30;
        QTest::newRow("two notches up move one step") << 240 << -30;
        QTest::newRow("high resolution delta") << 60 << 0;
        QTest::newRow("one notch down") << -120 << 30;
    }

    void wheelMovesOneStepPerNotch() {
        QFETCH(int, delta);
        QFETCH(int, moved);
        // Received texts are shown in turns once the event loop runs.
        for (int i = window->rowCount() + window->pendingTexts(); i < 30; ++i) {
            Device d;
            d.setDevName(QStringLiteral("p"));
            window->newMessage(d, QStringLiteral("line %1").arg(i), true);
        }
        QTRY_VERIFY(window->rowCount() >= 30);
        QScrollBar *bar = list()->verticalScrollBar();
        // With a range above 200, a start at 150 leaves room for 30 either way, so the scroll
        // bar's limits can't clip the step.
        QTRY_VERIFY(bar->maximum() > 200);
        bar->setValue(150);
        const QPoint at = list()->viewport()->rect().center();
        QWheelEvent wheel(at, list()->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(list()->viewport(), &wheel);
        QVERIFY(wheel.isAccepted());
        // From 150, one notch up must give 120 and one notch down 180.
        QCOMPARE(bar->value(), 150 + moved);
    }

    void menusOfEachKindOfRow() {
        window->findChild<QAction *>(QStringLiteral("actionclaerAll"))->trigger();
        // The window is given a pointer to this local object, so the row must be gone before the
        // slot returns; it is deleted further down.
        LFile running;
        window->recviceFile(&running, QStringLiteral("run"), QStringLiteral("big.iso"),
                            QStringLiteral("peer"), 10, true, true, false);
        // This row arrives already ended, so there is no transfer object to attach.
        window->recviceFile(nullptr, QStringLiteral("done"), QStringLiteral("done.txt"),
                            QStringLiteral("peer"), 10, true, true, true);
        Device d;
        window->newMessage(d, QStringLiteral("a text"), true);
        // The text row is added later by the event loop, so the count is polled.
        QTRY_COMPARE(window->rowCount(), 3);

        const QStringList three = {QStringLiteral("复制文本"), QStringLiteral("自由复制文本"),
                                   QStringLiteral("删除")};
        QCOMPARE(menuOf(0), three);
        // The open entries belong to the finished file alone. The running transfer in row 0 gets
        // the same three entries as a text.
        QCOMPARE(menuOf(1), (QStringList{QStringLiteral("打开"), QStringLiteral("在文件夹打开")} + three));
        QCOMPARE(menuOf(2), three);

        menuOf(0, QStringLiteral("复制文本"));
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("big.iso"));

        // Deleting the row of a running transfer cancels it and soft-deletes its record.
        QVERIFY(running.isNextStep());
        menuOf(0, QStringLiteral("删除"));
        QCOMPARE(window->rowCount(), 2);
        QVERIFY(!running.isNextStep());
        QVERIFY(!window->findFileItem(QStringLiteral("run")));
        qint64 anchor = -1;
        std::vector<std::unique_ptr<Message>> stored;
        // The query hands out raw pointers, so each is put into a unique_ptr. Starting from -1
        // with a limit of 100 returns all live records: three were stored and one deleted.
        for (Message *m : MessageDB::instance().queryPageBefore(100, -1, nullptr, anchor))
            stored.emplace_back(m);
        QCOMPARE(stored.size(), size_t(2));
        // A later end signal for the deleted row finds nothing.
        window->recviceFileSuccess(QStringLiteral("run"), true, QStringLiteral("/x"));
        QCOMPARE(window->rowCount(), 2);
    }

    void clearFilesCancelsRunningTransfers() {
        LFile running;
        window->recviceFile(&running, QStringLiteral("run2"), QStringLiteral("x"), QStringLiteral("peer"), 1,
                            false, true, false);
        window->findChild<QAction *>(QStringLiteral("actionclearFile"))->trigger();
        QVERIFY(!running.isNextStep());
        // The previous test left done.txt and the text, and run2 made three rows. Removing both
        // file rows leaves the text.
        QCOMPARE(window->rowCount(), 1);
        QCOMPARE(window->rowWidget(0)->getMessage(), QStringLiteral("a text"));
    }

    // Closes down the window while the application object is still alive.
    void cleanupTestCase() { window.reset(); }
};

QTEST_MAIN(TestChatList)
#include "tst_chatlist.moc"
