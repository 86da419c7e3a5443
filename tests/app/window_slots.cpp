// The main window's slots, fed through its signals from a worker thread, with
// a real hub (the test runs in a network namespace of its own).
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "app/message.h"
#include "app/messagedb.h"
#include "app/messagefile.h"
#include "app/quillmarwindow.h"
#include "app/web/approvalquestions.h"
#include "app/web/lhttpserver.h"
#include "app/web/tokendbutil.h"
#include "core/config.h"
#include "core/device.h"
#include "core/lfile.h"
#include "core/mtcpclient.h"
#include "core/tcpclient.h"
#include "core/utils.h"
#include "protocol/acceptfiles.h"
#include "protocol/quillmar.h"
#include "support/mockclock.h"

namespace {
// Emits from a thread of its own, as the workers do.
template <typename F> void fromWorker(F &&emitIt) {
    // The join holds the calling thread, so slots of that thread start only after this returns;
    // that is why the tests wait with QTRY macros. A connection that blocks the worker until its
    // slot is done would deadlock here.
    std::thread worker(std::forward<F>(emitIt));
    worker.join();
}

// The devices share one address, so tests tell them apart by name and mode.
Device peer(const QString &name, int mode, int dataVersion = 3) {
    Device device;
    device.setDevName(name);
    device.setDevMode(mode);
    device.setDataVersion(dataVersion);
    device.setDevIp(QStringLiteral("10.9.9.9"));
    return device;
}

// The first frame header that arrives on fd within the time, or -1.
int readAnswer(int fd, int timeoutMs) {
    // Collects the 12 header bytes even if they come in pieces and uses the first four, high byte
    // first: 0, 0, 4, 78 gives 4 * 256 + 78 = 1102. The time limit applies to each wait, so slow
    // pieces can take longer in total.
    unsigned char header[12];
    size_t got = 0;
    while (got < sizeof header) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return -1;
        // A result of 0 means that the other side has closed, which counts as no answer, like an
        // error.
        const ssize_t n = ::recv(fd, header + got, sizeof header - got, 0);
        if (n <= 0)
            return -1;
        got += static_cast<size_t>(n);
    }
    return (header[0] << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
}

// Answers the next question box that opens with the given button.
void answerNextBox(QMessageBox::StandardButton button, QString *text, QString *title) {
    QTimer::singleShot(50, [=] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box == nullptr) {
            answerNextBox(button, text, title);
            return;
        }
        if (text)
            *text = box->text();
        if (title)
            *title = box->windowTitle();
        if (button == QMessageBox::NoButton)
            box->reject();
        else
            box->button(button)->click();
    });
}
// Clicks as the user does, through the button's window: a box that another
// window blocks does not take the click.
void clickAsUser(QAbstractButton *button) {
    QWidget *const window = button->window();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                      button->mapTo(window, button->rect().center()));
}
} // namespace

class TestWindowSlots : public QObject {
    Q_OBJECT

private:
    QTemporaryDir home;
    std::unique_ptr<QuillmarWindow> window;
    std::unique_ptr<Quillmar> hub;
    QString existing;
    int silentPeer = -1;
    MockClock clock;

    QuillmarWindowSignals *sig() const { return window->windowSignals(); }

    // The browser-access boxes on screen, oldest first.
    QList<QPointer<QMessageBox>> approvalBoxes() const {
        QList<QPointer<QMessageBox>> shown;
        for (QMessageBox *box : window->findChildren<QMessageBox *>())
            if (box->isVisible() && box->windowTitle() == QStringLiteral("有新的客户端访问"))
                shown.append(box);
        return shown;
    }

    // The box on screen that asks about ip, or null.
    QPointer<QMessageBox> approvalBoxFor(const QString &ip) const {
        for (const QPointer<QMessageBox> &box : approvalBoxes())
            if (box->text().contains(QStringLiteral("【") + ip + QStringLiteral("】")))
                return box;
        return nullptr;
    }

    // Reads back from the store what the window saved. The limit of 1000 is far above the rows
    // these tests make, so one page holds them. The messages come without a parent, and the
    // unique_ptr takes over each of them.
    std::vector<std::unique_ptr<Message>> stored() {
        std::vector<std::unique_ptr<Message>> items;
        qint64 anchor = -1;
        for (Message *m :
             MessageDB::instance().queryPageBefore(1000, std::numeric_limits<qint64>::max(), nullptr, anchor))
            items.emplace_back(m);
        return items;
    }

    // The result belongs to the vector and is valid only as long as that lives. The non-const
    // reference keeps a temporary from being passed by mistake.
    Message *storedById(std::vector<std::unique_ptr<Message>> &items, const QString &id) {
        for (auto &m : items)
            if (m->getUuid() == id)
                return m.get();
        return nullptr;
    }

    // Plays a phone that offers two files over a socket pair: the window gets fds[0], the test
    // reads the answer from fds[1]. The given button is pressed in the question box, and the
    // matching code must come back.
    void sendOffer(QMessageBox::StandardButton button, int expectedAnswer, bool keepPeerSilent = false) {
        int fds[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        auto *item = new LFile();
        item->setFileName(QStringLiteral("offered.bin"));
        item->setFileSize(10);
        item->setUuid(QStringLiteral("offer-item"));
        auto *second = new LFile();
        // A folder counts as one item, so the question speaks of 2 files. The device name holds
        // markup that has to appear literally in the text.
        second->setFileName(QStringLiteral("folder"));
        second->setIsDirectory(true);
        second->setUuid(QStringLiteral("offer-folder"));
        // As the offer reader does: every item gets its socket object.
        item->setMioUtil(new MTCPClient(fds[0]));
        second->setMioUtil(new MTCPClient(fds[0]));
        auto *record = new AcceptFiles(peer(QStringLiteral("<b>phone</b>"), 1), false, {item, second},
                                       std::make_unique<TCPClient>(fds[0]), nullptr, nullptr);
        QString text;
        QString title;
        // Armed before the signal, because the box then holds this thread in its own event loop
        // and nothing after the emit could answer it.
        answerNextBox(button, &text, &title);
        fromWorker([this, record] { emit sig()->sigRequstRecvFiles(record); });
        // Waiting runs the event loop, in which the box opens and gets answered. A filled text
        // therefore means that the question was shown.
        QTRY_VERIFY(!text.isEmpty());
        QCOMPARE(text, QStringLiteral("是否接收设备：【<b>phone</b>】发送的2个文件"));
        QCOMPARE(title, QStringLiteral("接收文件请求"));
        // This blocks the window's thread, so an answer not yet sent by now can arrive only from
        // another thread.
        QCOMPARE(readAnswer(fds[1], 5000), expectedAnswer);
        // An open but quiet socket leaves the reader waiting; closing it would end the read at
        // once and defeat the quitting test.
        if (keepPeerSilent)
            silentPeer = fds[1];
        else
            ::close(fds[1]);
    }

private slots:
    void initTestCase() {
        QVERIFY(home.isValid());
        qputenv("HOME", home.path().toUtf8());
        Config *config = Config::instance();
        config->init();
        config->accept_recv_files = false;
        config->filePath = home.filePath(QStringLiteral("recv"));
        existing = home.filePath(QStringLiteral("kept.txt"));
        QFile f(existing);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("kept");
        f.close();

        // 25 rows stored before the window opens.
        MessageDB &store = MessageDB::instance();
        QWidget scratch;
        for (int i = 1; i <= 25; ++i) {
            Message m(QStringLiteral("old%1").arg(i), QStringLiteral("peer"), 1, true, &scratch);
            m.setUuid(QStringLiteral("old%1").arg(i));
            store.addMessage(&m);
        }

        ApprovalQuestions::instance().setClock(clock.function());
        window = std::make_unique<QuillmarWindow>();
        QCOMPARE(QuillmarWindow::getInstance(), window.get());
        QCOMPARE(QuillmarWindowSignals::getInstance(), sig());
        hub = std::make_unique<Quillmar>(sig(), LHttpServer::factory());
        window->resize(600, 640);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanupTestCase() {
        window->stopTransfers();
        hub->close();
        // The hub was given the window's signals, so it is destroyed before the window.
        hub.reset();
        window.reset();
    }

    void historyPagesStayCorrectWhileRowsArrive() {
        // Of the 25 stored rows the newest five, old21 to old25, are loaded at first. Two arrivals
        // make 7 rows, and each further page adds ten: 17, then 27.
        QCOMPARE(window->rowCount(), 5);
        QCOMPARE(window->rowWidget(0)->getMessage(), QStringLiteral("old21"));
        // Two texts arrive while older history is still unloaded.
        fromWorker([this] {
            emit sig()->sigNewMessage(peer(QStringLiteral("p"), 1), QStringLiteral("new1"), true);
            emit sig()->sigNewMessage(peer(QStringLiteral("p"), 1), QStringLiteral("new2"), true);
        });
        QTRY_COMPARE(window->rowCount(), 7);
        // The page must continue before old21 in spite of the two new rows. Skipping five rows
        // from the newest would bring old22 and old21 a second time; rows 9 and 10 below check
        // that seam.
        window->loadData();
        QCOMPARE(window->rowCount(), 17);
        QCOMPARE(window->rowWidget(0)->getMessage(), QStringLiteral("old11"));
        QCOMPARE(window->rowWidget(9)->getMessage(), QStringLiteral("old20"));
        QCOMPARE(window->rowWidget(10)->getMessage(), QStringLiteral("old21"));
        window->loadData();
        QCOMPARE(window->rowCount(), 27);
        QCOMPARE(window->rowWidget(0)->getMessage(), QStringLiteral("old1"));
        // The history is used up, so another call must neither add nor repeat rows.
        window->loadData();
        QCOMPARE(window->rowCount(), 27);
        QCOMPARE(window->rowWidget(26)->getMessage(), QStringLiteral("new2"));
    }

    void newMessageAddsBubbleAndStoresIt() {
        const int before = window->rowCount();
        fromWorker([this] {
            emit sig()->sigNewMessage(peer(QStringLiteral("phone"), 1), QStringLiteral("<i>hello</i>"), true);
        });
        QTRY_COMPARE(window->rowCount(), before + 1);
        Message *bubble = window->rowWidget(before);
        // Compares the exact class. A cast to Message would also accept a MessageFile, which is
        // derived from it.
        QCOMPARE(bubble->metaObject(), &Message::staticMetaObject);
        QCOMPARE(bubble->getMessage(), QStringLiteral("<i>hello</i>"));
        QCOMPARE(bubble->getDeviceName(), QStringLiteral("phone"));
        QCOMPARE(bubble->getDevMode(), 1);
        QVERIFY(bubble->isLeft());
        // The signal carries no id, so the window has to make one, and the same id finds the row
        // in the store.
        QCOMPARE(bubble->getUuid().size(), 32);
        auto items = stored();
        Message *row = storedById(items, bubble->getUuid());
        QVERIFY(row);
        QCOMPARE(row->getMessage(), QStringLiteral("<i>hello</i>"));
    }

    void fileItemRunsToSuccess() {
        // Belongs to the test and dies with it. The item just points to it, so it has to let go of
        // the pointer when the transfer ends, as checked after the success signal.
        LFile transfer;
        const int before = window->rowCount();
        LFile *handle = &transfer;
        fromWorker([this, handle] {
            emit sig()->sigRecviceFile(handle, QStringLiteral("ok-1"), QStringLiteral("kept.txt"),
                                       QStringLiteral("from phone"), 4, true, true, false);
            emit sig()->sigRecviceFileProgress(QStringLiteral("ok-1"), 40);
        });
        QTRY_COMPARE(window->rowCount(), before + 1);
        auto *item = window->findFileItem(QStringLiteral("ok-1"));
        QVERIFY(item);
        QCOMPARE(item->getDevMode(), 2);
        QCOMPARE(item->getFile(), &transfer);
        // Progress comes as a signal of its own, so it may still be on its way when the row is
        // already there.
        QTRY_COMPARE(item->getProgress(), 40);
        QVERIFY(!item->isRecviced());
        QVERIFY(item->getStatusLabelText().isEmpty());
        QCOMPARE(item->getSizeLabelText(), QStringLiteral("4.0B"));

        const QString path = existing;
        fromWorker([this, path] { emit sig()->sigRecviceFileSuccess(QStringLiteral("ok-1"), true, path); });
        // isRecviced tells that the transfer has ended, isCompleted that it ended well; the
        // failure test shows the first without the second.
        QTRY_VERIFY(item->isRecviced());
        QVERIFY(item->isCompleted());
        QCOMPARE(item->getFile(), nullptr);
        QCOMPARE(item->getFilePath(), existing);
        QCOMPARE(item->getStatusLabelText(), QStringLiteral("接收成功"));

        auto items = stored();
        // The store has to give back the file type and not a plain message, or the cast yields
        // null and the test fails.
        auto *row = qobject_cast<MessageFile *>(storedById(items, QStringLiteral("ok-1")));
        QVERIFY(row);
        QVERIFY(row->isCompleted());
        QCOMPARE(row->getFilePath(), existing);
        QCOMPARE(row->getFileSizeStr(), QStringLiteral("4.0B"));
    }

    void fileItemRunsToFailure() {
        fromWorker([this] {
            emit sig()->sigRecviceFile(nullptr, QStringLiteral("bad-1"), QStringLiteral("x.bin"),
                                       QStringLiteral("me"), 100, false, true, false);
            emit sig()->sigRecviceFileProgress(QStringLiteral("bad-1"), 70);
            emit sig()->sigRecviceFileSuccess(QStringLiteral("bad-1"), false, QString());
        });
        // The first half guards the second against a null pointer while the row does not exist
        // yet.
        QTRY_VERIFY(window->findFileItem(QStringLiteral("bad-1")) &&
                    window->findFileItem("bad-1")->isRecviced());
        auto *item = window->findFileItem(QStringLiteral("bad-1"));
        QVERIFY(!item->isCompleted());
        // The first flag after the size is false here, and the label speaks of sending; with true,
        // as in the success test, it speaks of receiving.
        QCOMPARE(item->getStatusLabelText(), QStringLiteral("发送失败"));
        auto items = stored();
        auto *row = qobject_cast<MessageFile *>(storedById(items, QStringLiteral("bad-1")));
        QVERIFY(row);
        QVERIFY(!row->isCompleted());
    }

    void browserUploadIsCompleteAtOnce() {
        // The last flag is true here, and the item counts as ended and complete from the start. No
        // progress or success signal follows.
        fromWorker([this] {
            emit sig()->sigRecviceFile(nullptr, QStringLiteral("up-1"), QStringLiteral("up.png"),
                                       QStringLiteral("browser"), 2048, true, true, true);
        });
        QTRY_VERIFY(window->findFileItem(QStringLiteral("up-1")));
        auto *item = window->findFileItem(QStringLiteral("up-1"));
        QVERIFY(item->isCompleted());
        QVERIFY(item->isRecviced());
        QCOMPARE(item->getDevMode(), 2);
    }

    void signalsForUnknownIdsChangeNothing() {
        const int before = window->rowCount();
        fromWorker([this] {
            emit sig()->sigRecviceFileProgress(QStringLiteral("nobody"), 50);
            emit sig()->sigRecviceFileSuccess(QStringLiteral("nobody"), true, QStringLiteral("/x"));
        });
        // Nothing is expected to change, so there is no condition to wait for. The pause gives the
        // queued slots time to run before the rows are counted.
        QTest::qWait(50);
        QCOMPARE(window->rowCount(), before);
        auto items = stored();
        QVERIFY(!storedById(items, QStringLiteral("nobody")));
    }

    void onlyTheFirstRowWithAnIdIsUpdated() {
        fromWorker([this] {
            for (int i = 0; i < 2; ++i)
                emit sig()->sigRecviceFile(nullptr, QStringLiteral("twin"), QStringLiteral("t.bin"),
                                           QStringLiteral("me"), 1, false, true, false);
            emit sig()->sigRecviceFileSuccess(QStringLiteral("twin"), true, QStringLiteral("/t.bin"));
        });
        QTRY_VERIFY(window->findFileItem(QStringLiteral("twin")) &&
                    window->findFileItem("twin")->isRecviced());
        // The twins were added last and in the order of emission, so they sit in the final two
        // rows, the older one above.
        const int last = window->rowCount() - 1;
        auto *second = qobject_cast<MessageFile *>(window->rowWidget(last));
        auto *first = qobject_cast<MessageFile *>(window->rowWidget(last - 1));
        QVERIFY(first->isCompleted());
        QVERIFY(!second->isRecviced());
    }

    void copyTextReachesClipboard() {
        fromWorker([this] { emit sig()->sigCopyText(QStringLiteral("copied 文本")); });
        QTRY_COMPARE(QApplication::clipboard()->text(), QStringLiteral("copied 文本"));
    }

    // Answer 1103 refuses and 1102 accepts. Closing the box without a choice has to send the
    // refusal too, so that the peer is not left waiting.
    void offerRejected() { sendOffer(QMessageBox::No, 1103); }

    void offerClosedCountsAsRejected() { sendOffer(QMessageBox::NoButton, 1103); }

    void offerAccepted() { sendOffer(QMessageBox::Yes, 1102); }

    // Quitting while an accepted offer waits on a peer that sends nothing:
    // the answer thread is stopped and joined, not left blocked.
    void quittingStopsAnAnswerBlockedOnASilentPeer() {
        sendOffer(QMessageBox::Yes, 1102, true);
        QVERIFY(silentPeer >= 0);
        // Gives the answer thread time to go on from its reply to waiting for the peer. Stopping
        // earlier might not meet the blocked read.
        QTest::qWait(200);
        QElapsedTimer timer;
        timer.start();
        window->stopTransfers();
        QVERIFY(timer.elapsed() < 10000);
        ::close(silentPeer);
    }

    void browserQuestion_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("storedAfter");
        QTest::newRow("同意") << int(QMessageBox::Yes) << true;
        QTest::newRow("不同意") << int(QMessageBox::No) << false;
        QTest::newRow("closed") << int(QMessageBox::NoButton) << false;
    }

    void browserQuestion() {
        QFETCH(int, button);
        QFETCH(bool, storedAfter);
        const QString ip = QStringLiteral("10.0.0.7");
        const QString token = Utils::getUUID();
        fromWorker([ip, token] { ApprovalQuestions::instance().ask(ip, token); });
        QTRY_VERIFY(approvalBoxFor(ip));
        const QPointer<QMessageBox> box = approvalBoxFor(ip);
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QCOMPARE(box->text(), QStringLiteral("是否同意网页客户端：【10.0.0.7】的访问请求？"));
        QCOMPARE(box->windowTitle(), QStringLiteral("有新的客户端访问"));
        if (button == QMessageBox::NoButton)
            box->close();
        else
            clickAsUser(box->button(QMessageBox::StandardButton(button)));
        QTRY_VERIFY(box.isNull());
        QVERIFY(!ApprovalQuestions::instance().isOpen(ip, token));
        QCOMPARE(TokenDBUtil::instance().queryToken(token) == token, storedAfter);
    }

    // A question left unanswered expires, and its box goes with it.
    void expiredQuestionTakesItsBoxAway() {
        const QString ip = QStringLiteral("10.0.0.8");
        const QString token = Utils::getUUID();
        fromWorker([ip, token] { ApprovalQuestions::instance().ask(ip, token); });
        QTRY_VERIFY(approvalBoxFor(ip));
        const QPointer<QMessageBox> box = approvalBoxFor(ip);
        clock.advance(ApprovalQuestions::lifetime);
        QTRY_VERIFY(box.isNull());
        QVERIFY(!ApprovalQuestions::instance().isOpen(ip, token));
        QVERIFY(TokenDBUtil::instance().queryToken(token).isNull());
    }

    // A flood renews its questions every time they expire: the boxes of the
    // old ones are gone, not left behind under the new ones.
    void renewedQuestionsReplaceTheirBoxes() {
        const auto flood = [] {
            for (int i = 1; i <= ApprovalQuestions::maxOpen; ++i)
                ApprovalQuestions::instance().ask(QStringLiteral("10.0.1.%1").arg(i), Utils::getUUID());
        };
        fromWorker(flood);
        QTRY_COMPARE(approvalBoxes().size(), ApprovalQuestions::maxOpen);
        const QList<QPointer<QMessageBox>> first = approvalBoxes();
        clock.advance(ApprovalQuestions::lifetime);
        fromWorker(flood);
        QTRY_VERIFY(std::all_of(first.begin(), first.end(), [](const auto &box) { return box.isNull(); }));
        QTRY_COMPARE(approvalBoxes().size(), ApprovalQuestions::maxOpen);
        clock.advance(ApprovalQuestions::lifetime);
        QTRY_VERIFY(approvalBoxes().isEmpty());
    }

    // The browser that waited in line is asked before the flood asks again,
    // so its box is the oldest: it still takes the user's click while the
    // boxes the flood opened after it are open.
    void anyOpenBoxTakesTheAnswer() {
        const QString browser = QStringLiteral("10.0.2.1");
        const QString token = Utils::getUUID();
        fromWorker([browser, token] {
            ApprovalQuestions::instance().ask(browser, token);
            for (int i = 2; i <= ApprovalQuestions::maxOpen; ++i)
                ApprovalQuestions::instance().ask(QStringLiteral("10.0.2.%1").arg(i), Utils::getUUID());
        });
        QTRY_COMPARE(approvalBoxes().size(), ApprovalQuestions::maxOpen);
        const QPointer<QMessageBox> oldest = approvalBoxFor(browser);
        QCOMPARE(oldest, approvalBoxes().first());
        QVERIFY(QTest::qWaitForWindowExposed(oldest));
        clickAsUser(oldest->button(QMessageBox::Yes));
        QTRY_VERIFY(oldest.isNull());
        QCOMPARE(TokenDBUtil::instance().queryToken(token), token);
        QCOMPARE(approvalBoxes().size(), ApprovalQuestions::maxOpen - 1);
        clock.advance(ApprovalQuestions::lifetime);
        QTRY_VERIFY(approvalBoxes().isEmpty());
    }

    void addressHiddenWithoutLocalAddress() {
        window->updateWebServiceIp();
        QVERIFY(window->webAddress().isEmpty());
        auto *label = window->findChild<QLabel *>(QStringLiteral("web_address"));
        // isHidden tells whether the label itself was hidden, whatever the state of its parents,
        // so it fits better here than a test for being visible.
        QVERIFY(label->isHidden());
    }

    void inputAreaFollowsTheWidth() {
        window->resize(600, 640);
        // Lets the resize event and the layout that follows it run before positions are read.
        QTest::qWait(20);
        auto *input = window->findChild<QTextEdit *>(QStringLiteral("textEdit"));
        auto *send = window->findChild<QPushButton *>(QStringLiteral("sendButton"));
        auto *box = window->findChild<QWidget *>(QStringLiteral("widget"));
        // A margin of 10 on both sides leaves 600 - 20 = 580 for the width. The right edge is then
        // 10 + 580 - 1 = 589, and the button has to end at 579.
        QCOMPARE(input->geometry(), QRect(10, 10, 580, box->height() - 20));
        QCOMPARE(send->geometry().right(), input->geometry().right() - 10);
        QCOMPARE(send->geometry().bottom(), input->geometry().bottom() - 10);
    }

    void clearActionsRemoveTheirKind() {
        // A failed QVERIFY leaves just the lambda, so the checks after each call are what ends the
        // test if an action did not work.
        auto trigger = [this](const char *name) {
            auto *action = window->findChild<QAction *>(QString::fromLatin1(name));
            QVERIFY(action);
            action->trigger();
        };
        trigger("actionclearMessage");
        for (int row = 0; row < window->rowCount(); ++row)
            QCOMPARE(window->rowWidget(row)->metaObject(), &MessageFile::staticMetaObject);
        // Without this the loop above would also pass on an empty list. The rows come from the
        // earlier file tests.
        QVERIFY(window->rowCount() > 0);
        trigger("actionclearFile");
        QCOMPARE(window->rowCount(), 0);
        QVERIFY(stored().empty());
        // Adds a fresh text, so that clearing everything has a row to remove.
        fromWorker([this] {
            emit sig()->sigNewMessage(peer(QStringLiteral("p"), 2), QStringLiteral("again"), true);
        });
        QTRY_COMPARE(window->rowCount(), 1);
        trigger("actionclaerAll");
        QCOMPARE(window->rowCount(), 0);
        QVERIFY(stored().empty());
    }
};

QTEST_MAIN(TestWindowSlots)
#include "window_slots.moc"
