// The window's receive path: texts shown in turns per peer, a bounded number
// of row widgets with the released rows paged back in from the store, the row
// of a running transfer kept, and what still waits stored at quit.
#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QListWidgetItem>
#include <QMenu>
#include <QScrollBar>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <thread>

#include "app/message.h"
#include "app/messagedb.h"
#include "app/messagefile.h"
#include "app/quillmarwindow.h"
#include "core/config.h"
#include "core/device.h"
#include "core/lfile.h"

// Freed memory is overwritten at once, so that a row item still used after
// its release fails here instead of reading its stale fields unnoticed.
extern "C" const char *__asan_default_options() {
    return "max_free_fill_size=256:free_fill_byte=190";
}

namespace {
Device peer(const QString &name, const QString &ip) {
    Device device;
    device.setDevName(name);
    device.setDevMode(1);
    device.setDevIp(ip);
    device.setDevPort(5856);
    return device;
}
} // namespace

class TestReceivePath : public QObject {
    Q_OBJECT

private:
    QTemporaryDir home;
    std::unique_ptr<QuillmarWindow> window;
    QSqlDatabase peek;

    QListWidget *list() const { return window->findChild<QListWidget *>(QStringLiteral("chatListWidget")); }

    // Live records and how many distinct ids they carry, read beside the store.
    std::pair<int, int> stored() {
        QSqlQuery query(peek);
        if (!query.exec(QStringLiteral("select count(*), count(distinct id) from message where isdel = 0")) ||
            !query.next())
            return {-1, -1};
        return {query.value(0).toInt(), query.value(1).toInt()};
    }

    void receive(const Device &from, const QString &prefix, int count) {
        for (int i = 0; i < count; ++i)
            window->newMessage(from, QStringLiteral("%1-%2").arg(prefix).arg(i), true);
    }

    QStringList shown() const {
        QStringList texts;
        for (int row = 0; row < window->rowCount(); ++row)
            texts << window->rowWidget(row)->getMessage();
        return texts;
    }

    // Whether a row whose widget is set shows text.
    bool showsText(const QString &text) const {
        for (int row = 0; row < window->rowCount(); ++row) {
            const Message *widget = window->rowWidget(row);
            if (widget != nullptr && widget->getMessage() == text)
                return true;
        }
        return false;
    }

    int rowWidgets() const { return static_cast<int>(list()->findChildren<Message *>().size()); }

private slots:
    void initTestCase() {
        QVERIFY(home.isValid());
        qputenv("HOME", home.path().toUtf8());
        Config::instance()->init();
        window = std::make_unique<QuillmarWindow>();
        window->resize(630, 668);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        peek = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
        peek.setDatabaseName(MessageDB::defaultDatabaseFile());
        QVERIFY(peek.open());
    }

    void floodKeepsRowWidgetsBoundedAndPagesThemBack() {
        receive(peer(QStringLiteral("flood"), QStringLiteral("10.0.0.1")), QStringLiteral("f"), 1000);
        QTRY_COMPARE_WITH_TIMEOUT(window->pendingTexts(), 0, 120000);
        QVERIFY2(window->rowCount() <= QuillmarWindow::maxRows,
                 qPrintable(QString::number(window->rowCount())));
        // Released rows take their widgets with them.
        QCOMPARE(rowWidgets(), window->rowCount());
        QCOMPARE(window->rowWidget(window->rowCount() - 1)->getMessage(), QStringLiteral("f-999"));
        QCOMPARE(stored(), std::make_pair(1000, 1000));

        // Scrolling up brings the released rows back from the store, in order.
        const int top = 1000 - window->rowCount();
        QVERIFY(top > 0);
        window->loadData();
        QCOMPARE(window->rowWidget(0)->getMessage(), QStringLiteral("f-%1").arg(top - 10));
        QCOMPARE(window->rowWidget(9)->getMessage(), QStringLiteral("f-%1").arg(top - 1));
        QCOMPARE(window->rowWidget(10)->getMessage(), QStringLiteral("f-%1").arg(top));
    }

    void rowsShownInATurnLookLikeARowAddedAlone_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("short") << QStringLiteral("ok");
        QTest::newRow("wrapped") << QString(120, QChar(0x5b57)) +
                                        QStringLiteral(" and a few more words to wrap");
        // Wraps anywhere, so its width follows the room a bubble is given.
        QTest::newRow("narrow letters") << QString(400, QLatin1Char('i'));
        QTest::newRow("several lines") << QStringLiteral("one\ntwo\nthree");
    }

    void rowsShownInATurnLookLikeARowAddedAlone() {
        QFETCH(QString, text);
        const Device from = peer(QStringLiteral("p"), QStringLiteral("10.0.0.9"));
        // At the narrowest window the bubbles are narrower than their cap.
        window->resize(window->minimumWidth(), 668);
        QTRY_COMPARE(list()->width(), window->minimumWidth());
        // With a scroll bar the list's viewport is narrower than the list,
        // whose width the bubbles take.
        while (!list()->verticalScrollBar()->isVisible()) {
            window->newMessage(from, QStringLiteral("filler"), true);
            QTRY_COMPARE(window->pendingTexts(), 0);
        }
        QVERIFY(list()->viewport()->width() < list()->width());
        window->newMessage(from, text, true);
        QTRY_COMPARE(window->pendingTexts(), 0);
        Message *const turn = window->rowWidget(window->rowCount() - 1);
        QCOMPARE(turn->getMessage(), text);
        // The same bubble added on its own, as history and sending do. The
        // row it adds may take the list past maxRows and release the oldest
        // rows, so the two are found from the end.
        auto *alone = new Message(text, from.getDevName(), from.getDevMode(), true, list());
        window->dealMessage(alone, new QListWidgetItem());
        const int row = window->rowCount() - 2;
        QCOMPARE(window->rowWidget(row), turn);
        QCOMPARE(window->rowWidget(row + 1), alone);
        QCOMPARE(list()->item(row)->sizeHint(), list()->item(row + 1)->sizeHint());
        QCOMPARE(list()->visualItemRect(list()->item(row)).size(),
                 list()->visualItemRect(list()->item(row + 1)).size());
        QCOMPARE(turn->size(), alone->size());
        window->resize(630, 668);
    }

    void anotherPeersTextDoesNotWaitBehindAFlood() {
        const int flood = 1000;
        const int before = stored().first;
        // Each turn adds its rows in one insertion, before it sets their
        // widgets: at an insertion the earlier turns' rows are shown, and
        // what waits is what this turn leaves.
        int waitingAfterTurn = -1;
        int waitingWhenOtherShown = -1;
        const auto turnsSeen = [&] {
            if (waitingWhenOtherShown < 0 && showsText(QStringLiteral("other")))
                waitingWhenOtherShown = waitingAfterTurn;
        };
        QObject watch;
        connect(list()->model(), &QAbstractItemModel::rowsInserted, &watch, [&] {
            turnsSeen();
            waitingAfterTurn = window->pendingTexts();
        });
        receive(peer(QStringLiteral("flood"), QStringLiteral("10.0.0.1")), QStringLiteral("g"), flood);
        window->newMessage(peer(QStringLiteral("other"), QStringLiteral("10.0.0.2")), QStringLiteral("other"),
                           true);
        QTRY_COMPARE_WITH_TIMEOUT(window->pendingTexts(), 0, 120000);
        // The last turn has no insertion after it.
        turnsSeen();
        // The other peer's text was shown while most of the flood still waited.
        QVERIFY2(waitingWhenOtherShown > flood / 2, qPrintable(QString::number(waitingWhenOtherShown)));
        // The flood's own texts keep their order.
        const QStringList rows = shown();
        QCOMPARE(rows.last(), QStringLiteral("g-%1").arg(flood - 1));
        QCOMPARE(stored(), std::make_pair(before + flood + 1, before + flood + 1));
    }

    void runningTransferKeepsItsRowUntilItEnds() {
        LFile running;
        window->recviceFile(&running, QStringLiteral("long-run"), QStringLiteral("big.iso"),
                            QStringLiteral("peer"), 10, true, true, false);
        receive(peer(QStringLiteral("flood"), QStringLiteral("10.0.0.1")), QStringLiteral("h"),
                QuillmarWindow::maxRows + 50);
        QTRY_COMPARE_WITH_TIMEOUT(window->pendingTexts(), 0, 120000);
        QVERIFY(window->findFileItem(QStringLiteral("long-run")) != nullptr);
        QVERIFY(window->rowCount() > QuillmarWindow::maxRows);

        // Once it has ended, the next texts release it with the rows around it.
        const QString saved = home.filePath(QStringLiteral("big.iso"));
        window->recviceFileSuccess(QStringLiteral("long-run"), true, saved);
        receive(peer(QStringLiteral("flood"), QStringLiteral("10.0.0.1")), QStringLiteral("i"), 1);
        QTRY_COMPARE(window->pendingTexts(), 0);
        QVERIFY(window->findFileItem(QStringLiteral("long-run")) == nullptr);
        QVERIFY(window->rowCount() <= QuillmarWindow::maxRows);
        QSqlQuery query(peek);
        QVERIFY(query.exec(QStringLiteral("select filepath, completed from message where id = 'long-run'")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), saved);
        QCOMPARE(query.value(1).toInt(), 1);
    }

    // An upload is shown complete, with its transfer handle, before its end
    // brings the path: texts in between must not release its row.
    void uploadShownCompleteKeepsItsRowUntilItsEnd() {
        LFile upload;
        window->recviceFile(&upload, QStringLiteral("upload"), QStringLiteral("photo.jpg"),
                            QStringLiteral("web"), 10, true, true, true);
        receive(peer(QStringLiteral("flood"), QStringLiteral("10.0.0.1")), QStringLiteral("u"),
                QuillmarWindow::maxRows + 50);
        QTRY_COMPARE_WITH_TIMEOUT(window->pendingTexts(), 0, 120000);
        const QString saved = home.filePath(QStringLiteral("photo.jpg"));
        window->recviceFileSuccess(QStringLiteral("upload"), true, saved);
        QSqlQuery query(peek);
        QVERIFY(query.exec(QStringLiteral("select filepath from message where id = 'upload'")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), saved);
    }

    void clearingTextsOrFilesAlsoClearsReleasedRows_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("cleared");
        QTest::addColumn<int>("kept");
        QTest::newRow("texts") << QStringLiteral("on_actionclearMessage_triggered") << 1 << 2;
        QTest::newRow("files") << QStringLiteral("on_actionclearFile_triggered") << 2 << 1;
    }

    // Rows released from the list were shown: a clear must not let them come
    // back when the user scrolls up.
    void clearingTextsOrFilesAlsoClearsReleasedRows() {
        QFETCH(QString, action);
        QFETCH(int, cleared);
        QFETCH(int, kept);
        const QString id = QStringLiteral("done-") + action;
        window->recviceFile(nullptr, id, QStringLiteral("done.txt"), QStringLiteral("peer"), 3, true, true,
                            true);
        receive(peer(QStringLiteral("flood"), QStringLiteral("10.0.0.1")), QStringLiteral("c"),
                QuillmarWindow::maxRows + 50);
        QTRY_COMPARE_WITH_TIMEOUT(window->pendingTexts(), 0, 120000);
        QVERIFY(window->findFileItem(id) == nullptr);

        QVERIFY(QMetaObject::invokeMethod(window.get(), action.toLatin1().constData()));
        const auto live = [this](int type) {
            QSqlQuery query(peek);
            query.prepare(QStringLiteral("select count(*) from message where isdel = 0 and messageType = ?"));
            query.addBindValue(type);
            return query.exec() && query.next() ? query.value(0).toInt() : -1;
        };
        QCOMPARE(live(cleared), 0);
        QVERIFY(live(kept) > 0);
        for (int page = 0; page < 100; ++page)
            window->loadData();
        for (int row = 0; row < window->rowCount(); ++row) {
            const bool file = window->rowWidget(row)->metaObject() == &MessageFile::staticMetaObject;
            QVERIFY2(file == (cleared == 1), qPrintable(window->rowWidget(row)->getMessage()));
        }
    }

    // A row released while its context menu is open: the choice afterwards
    // touches neither the row nor its widget.
    void rowReleasedWhileItsMenuIsOpen() {
        receive(peer(QStringLiteral("flood"), QStringLiteral("10.0.0.1")), QStringLiteral("m"),
                QuillmarWindow::maxRows + 50);
        QTRY_COMPARE_WITH_TIMEOUT(window->pendingTexts(), 0, 120000);
        for (int page = 0; page < 10; ++page)
            window->loadData();
        const QString first = window->rowWidget(0)->getMessage();
        const int rowsBefore = window->rowCount();
        receive(peer(QStringLiteral("flood"), QStringLiteral("10.0.0.1")), QStringLiteral("n"),
                QuillmarWindow::maxRows);
        bool chosen = false;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (menu == nullptr || window->pendingTexts() > 0 || chosen)
                return;
            chosen = true;
            QAction *remove = menu->actions().last();
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(remove).center());
        });
        poll.start(20);
        QVERIFY(QMetaObject::invokeMethod(window.get(), "on_chatListWidget_customContextMenuRequested",
                                          Q_ARG(QPoint, list()->visualItemRect(list()->item(0)).center())));
        QVERIFY(chosen);
        QVERIFY(window->rowCount() < rowsBefore);
        QVERIFY(window->rowWidget(0)->getMessage() != first);
    }

    void textsStillWaitingAreStoredAtQuit() {
        const int before = stored().first;
        receive(peer(QStringLiteral("late"), QStringLiteral("10.0.0.3")), QStringLiteral("q"), 500);
        QCOMPARE(window->pendingTexts(), 500);
        // And texts a worker handed over whose slot calls are still queued
        // when the event loop has already ended.
        std::thread worker([this] {
            const Device from = peer(QStringLiteral("later"), QStringLiteral("10.0.0.4"));
            for (int i = 0; i < 300; ++i)
                emit window->windowSignals()->sigNewMessage(from, QStringLiteral("r-%1").arg(i), true);
        });
        worker.join();
        window->drainReceived();
        QCOMPARE(window->pendingTexts(), 0);
        QCOMPARE(stored(), std::make_pair(before + 800, before + 800));
    }

    void cleanupTestCase() {
        window.reset();
        peek.close();
    }
};

QTEST_MAIN(TestReceivePath)
#include "tst_receivepath.moc"
