// The window's sending side without a hub: keys of the input box, pasting,
// drops and the pickers they open.
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QUrl>

#include <memory>

#include "app/clipboardurls.h"
#include "app/deviceselecter.h"
#include "app/message.h"
#include "app/messagedb.h"
#include "app/quillmarwindow.h"
#include "core/config.h"

// One window serves all the tests, so its chat rows and stored messages pile up from one test to
// the next. Tests therefore compare counts with a value taken just before the action, while
// cleanup() empties the box and removes the pickers, which are counted absolutely.
class TestWindowSending : public QObject {
    Q_OBJECT

private:
    // Both directories are declared before the window and so are destroyed after it.
    QTemporaryDir home;
    QTemporaryDir files;
    std::unique_ptr<QuillmarWindow> window;
    QString fileA;
    QString fileB;
    QString folder;

    QTextEdit *input() const { return window->findChild<QTextEdit *>(QStringLiteral("textEdit")); }
    QListWidget *chat() const { return window->findChild<QListWidget *>(QStringLiteral("chatListWidget")); }

    // Counts the stored messages by fetching one page, of at most 100000, that ends at the largest
    // possible key. The page hands over heap objects, so each is deleted once the number is taken.
    int storedCount() {
        qint64 anchor = -1;
        const std::vector<Message *> page = MessageDB::instance().queryPageBefore(
            100000, std::numeric_limits<qint64>::max(), nullptr, anchor);
        const int count = static_cast<int>(page.size());
        for (Message *m : page)
            delete m;
        return count;
    }

    // Searches the window's object tree, so a picker that is closed but not yet deleted is still
    // listed.
    QList<DeviceSelecter *> pickers() const { return window->findChildren<DeviceSelecter *>(); }

    static void writeFile(const QString &path, const QByteArray &bytes) {
        QFile file(path);
        // A failed QVERIFY returns from this helper only: the failure is recorded, but the calling
        // function carries on.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    void pasteWithCtrlV(QMimeData *data) {
        // The clipboard takes ownership of the data, so callers allocate it with new and must not
        // delete it.
        QApplication::clipboard()->setMimeData(data);
        QTest::keyClick(input(), Qt::Key_V, Qt::ControlModifier);
    }

private slots:
    void initTestCase() {
        QVERIFY(home.isValid());
        QVERIFY(files.isValid());
        // HOME is redirected before the config is initialised and the window is built, so that
        // paths they derive from it land in the temporary directory.
        qputenv("HOME", home.path().toUtf8());
        Config::instance()->init();
        fileA = files.filePath(QStringLiteral("a.txt"));
        // The blank and the Chinese characters force percent-encoding in the file's URL (the blank
        // becomes %20), so the link tests also prove that paths are decoded.
        fileB = files.filePath(QStringLiteral("b 空格.bin"));
        folder = files.filePath(QStringLiteral("目录"));
        // drops() relies on these five bytes when it checks the offered size.
        writeFile(fileA, "hello");
        writeFile(fileB, QByteArray(1000, 'b'));
        QVERIFY(QDir().mkpath(folder));
        window = std::make_unique<QuillmarWindow>();
        window->show();
        QApplication::setActiveWindow(window.get());
        // Without an active window QApplication::focusWidget() would not report the input box, and
        // the focus check in keys() would fail.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

    // Runs after each test function and, for the data-driven ones, after each row.
    void cleanup() {
        for (DeviceSelecter *picker : pickers())
            picker->close();
        // Waiting runs the event loop until the closed pickers are really deleted. Otherwise a
        // leftover would be counted by the next test, which expects exactly zero or one.
        QTRY_VERIFY(pickers().isEmpty());
        input()->clear();
        window->activateWindow();
        input()->setFocus();
    }

    void cleanupTestCase() { window.reset(); }

    // Each row gives the text and cursor before the key press, then the box and cursor expected
    // after it. Key and modifiers are stored as int and cast back in keys().
    void keys_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("boxAfter");
        QTest::addColumn<int>("cursorAfter");
        QTest::addColumn<bool>("sent");
        const int none = Qt::NoModifier;
        const int shift = Qt::ShiftModifier;
        const int ctrl = Qt::ControlModifier;
        QTest::newRow("return sends") << "hello" << 5 << int(Qt::Key_Return) << none << "" << 0 << true;
        // The cursor stands inside the word here, so an empty box afterwards shows that the whole
        // text was sent and not just the part before the cursor.
        QTest::newRow("ctrl+return sends") << "hello" << 1 << int(Qt::Key_Return) << ctrl << "" << 0 << true;
        QTest::newRow("alt+return sends")
            << "hello" << 1 << int(Qt::Key_Return) << int(Qt::AltModifier) << "" << 0 << true;
        // Text is not trimmed before the emptiness check: three blanks count as a message, and
        // keys() compares the sent message with them unchanged.
        QTest::newRow("blanks are sent") << "   " << 3 << int(Qt::Key_Return) << none << "" << 0 << true;
        QTest::newRow("empty is not sent") << "" << 0 << int(Qt::Key_Return) << none << "" << 0 << false;
        // The break goes in at the cursor: position 2 splits "abcd" into "ab" and "cd", and the
        // cursor moves past the new line break to 3.
        QTest::newRow("shift+return breaks at 2")
            << "abcd" << 2 << int(Qt::Key_Return) << shift << "ab\ncd" << 3 << false;
        QTest::newRow("ctrl+shift+return breaks")
            << "abcd" << 4 << int(Qt::Key_Return) << (ctrl | shift) << "abcd\n"
            << 5 << false;
        // The keypad key has its own code, Key_Enter, and does not send as Key_Return does; the
        // text edit inserts a line break instead.
        QTest::newRow("keypad enter is the box's own")
            << "abcd" << 2 << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << "ab\ncd" << 3 << false;
    }

    void keys() {
        QFETCH(QString, text);
        QFETCH(int, cursor);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, boxAfter);
        QFETCH(int, cursorAfter);
        QFETCH(bool, sent);
        input()->setPlainText(text);
        QTextCursor at = input()->textCursor();
        at.setPosition(cursor);
        input()->setTextCursor(at);
        // Rows and stored messages remain from earlier data rows, so only the difference made by
        // this key press is meaningful.
        const int rowsBefore = chat()->count();
        const int storedBefore = storedCount();

        QTest::keyClick(input(), static_cast<Qt::Key>(key), Qt::KeyboardModifiers(modifiers));

        QCOMPARE(input()->toPlainText(), boxAfter);
        QCOMPARE(input()->textCursor().position(), cursorAfter);
        QCOMPARE(chat()->count(), rowsBefore + (sent ? 1 : 0));
        QCOMPARE(storedCount(), storedBefore + (sent ? 1 : 0));
        if (!sent)
            return;
        // A sent message is the last row of the list, and it must carry the text as typed, sit on
        // the own side and bear the configured user name.
        Message *own = window->rowWidget(chat()->count() - 1);
        QCOMPARE(own->getMessage(), text);
        QVERIFY(!own->isLeft());
        QCOMPARE(own->getUserName(), Config::instance()->snapshot().userName);
        QCOMPARE(QApplication::focusWidget(), input());
    }

    void sendButtonSendsWithoutCopy() {
        input()->setPlainText(QStringLiteral("by button"));
        const int rowsBefore = chat()->count();
        // The button is looked up as a plain QWidget by its object name, so the test does not
        // depend on its concrete class.
        QTest::mouseClick(window->findChild<QWidget *>(QStringLiteral("sendButton")), Qt::LeftButton);
        QCOMPARE(chat()->count(), rowsBefore + 1);
        QVERIFY(input()->toPlainText().isEmpty());
    }

    void pastedPictureIsOfferedFromMemory() {
        QImage image(7, 5, QImage::Format_ARGB32);
        image.fill(Qt::red);
        // The same image is encoded here as PNG only to learn its byte count, which the offered
        // size must match.
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        QSignalSpy offered(window.get(), &QuillmarWindow::filesOffered);
        auto *data = new QMimeData();
        data->setImageData(image);
        pasteWithCtrlV(data);
        QCOMPARE(offered.count(), 1);
        // The signal's arguments are parallel lists: paths at 0, names at 1 and sizes at 2.
        const QStringList names = offered.at(0).at(1).toStringList();
        QCOMPARE(names.size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{32}\\.png$")).match(names[0]).hasMatch(),
                 qPrintable(names[0]));
        // A picture from memory has no file behind it, so its one path entry is empty while name
        // and size are filled in.
        QCOMPARE(offered.at(0).at(0).toStringList(), QStringList{QString()});
        // value(0) on a list that is too short yields an invalid variant and thus 0, so a missing
        // size fails the comparison instead of crashing.
        QCOMPARE(offered.at(0).at(2).toList().value(0).toLongLong(), png.size());
        QCOMPARE(pickers().size(), 1);
        QVERIFY(pickers().at(0)->isVisible());
        QVERIFY(input()->toPlainText().isEmpty());
    }

    // Rows hold the raw clipboard bytes, the local paths that should be offered and the box text
    // expected after pasting onto "typed". The file members are already set, because
    // initTestCase() runs before any data function.
    void pastedLinks_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QString>("boxAfter");
        const QByteArray a = QUrl::fromLocalFile(fileA).toEncoded();
        const QByteArray b = QUrl::fromLocalFile(fileB).toEncoded();
        const QByteArray dir = QUrl::fromLocalFile(folder).toEncoded();
        QTest::newRow("uri-list of files")
            << "text/uri-list" << (a + "\r\n" + b + "\r\n") << QStringList{fileA, fileB} << "typed";
        // In this format the first line names the action and the URLs follow, separated by bare
        // line feeds. The folder comes first to show that the clipboard's order is kept.
        QTest::newRow("gnome files copy") << "x-special/gnome-copied-files" << ("copy\n" + dir + "\n" + a)
                                          << QStringList{folder, fileA} << "typed";
        // Scheme, host and query are dropped and the path is decoded with its leading slash, so
        // "typed" gains "/a b/文.txt" without a separator.
        QTest::newRow("web link adds its decoded path")
            << "text/uri-list" << QByteArray("https://example.com/a%20b/%E6%96%87.txt?q=1\r\n")
            << QStringList{} << "typed/a b/文.txt";
        // Both kinds are handled in one paste: the file is offered, and the link's path, with %2F
        // decoded to a slash, is added to the box.
        QTest::newRow("a file and a web link")
            << "text/uri-list" << ("http://h/x%2Fy\r\n" + a + "\r\n") << QStringList{fileA} << "typed/x/y";
        // A local URL whose file does not exist is neither offered nor turned into text.
        QTest::newRow("missing file opens nothing")
            << "text/uri-list" << QByteArray("file:///no/such/file\r\n") << QStringList{} << "typed";
    }

    void pastedLinks() {
        QFETCH(QString, format);
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, offered);
        QFETCH(QString, boxAfter);
        input()->setPlainText(QStringLiteral("typed"));
        QSignalSpy spy(window.get(), &QuillmarWindow::filesOffered);
        auto *data = new QMimeData();
        data->setData(format, bytes);
        pasteWithCtrlV(data);
        QCOMPARE(input()->toPlainText(), boxAfter);
        // setPlainText() leaves the cursor at 0, so its position is checked only if the paste
        // added text. For "typed/x/y" it must then be 9.
        if (boxAfter != QLatin1String("typed"))
            QCOMPARE(input()->textCursor().position(), boxAfter.size());
        // One paste emits a single signal and opens a single picker, however many files it holds.
        QCOMPARE(spy.count(), offered.isEmpty() ? 0 : 1);
        QCOMPARE(pickers().size(), offered.isEmpty() ? 0 : 1);
        if (!offered.isEmpty())
            QCOMPARE(spy.at(0).at(0).toStringList(), offered);
    }

    void pastedTextIsAppendedAtTheEnd() {
        input()->setPlainText(QStringLiteral("ab"));
        QTextCursor at = input()->textCursor();
        // Selects the "a" to prove that pasting neither replaces a selection nor inserts at the
        // cursor. The 9 characters go after "ab", which puts the cursor at 2 + 9 = 11, and the
        // tags stay literal text.
        at.setPosition(0);
        at.setPosition(1, QTextCursor::KeepAnchor);
        input()->setTextCursor(at);
        auto *data = new QMimeData();
        data->setText(QStringLiteral("<b>cd</b>"));
        pasteWithCtrlV(data);
        QCOMPARE(input()->toPlainText(), QStringLiteral("ab<b>cd</b>"));
        QCOMPARE(input()->textCursor().position(), 11);
    }

    void ctrlVOnTheChatListPastesIntoTheBox() {
        input()->setPlainText(QStringLiteral("x"));
        QApplication::clipboard()->setText(QStringLiteral("y"));
        // With the focus on the list, the key press reaches the list first, yet the text must
        // still end up in the box.
        chat()->setFocus();
        QTest::keyClick(chat(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(input()->toPlainText(), QStringLiteral("xy"));
    }

    void drops_data() {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<QStringList>("offered");
        QTest::newRow("two files and a folder")
            << QList<QUrl>{QUrl::fromLocalFile(fileB), QUrl::fromLocalFile(folder),
                           QUrl::fromLocalFile(fileA)}
            << QStringList{fileB, folder, fileA};
        QTest::newRow("a web link") << QList<QUrl>{QUrl(QStringLiteral("https://example.com/f"))}
                                    << QStringList{};
        QTest::newRow("text only") << QList<QUrl>{} << QStringList{};
    }

    void drops() {
        QFETCH(QList<QUrl>, urls);
        QFETCH(QStringList, offered);
        QSignalSpy spy(window.get(), &QuillmarWindow::filesOffered);
        // The events only point to this data and do not own it, so it lives on the stack and must
        // outlast both of them.
        QMimeData data;
        data.setUrls(urls);
        // Every drop also carries plain text, which must never reach the box, with or without URLs
        // beside it.
        data.setText(QStringLiteral("dropped text"));
        const QPoint at = window->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &enter);
        // The window accepts the drag whatever it contains; which URLs lead to an offer is decided
        // at the drop.
        QVERIFY(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &drop);
        QCOMPARE(spy.count(), offered.isEmpty() ? 0 : 1);
        if (!offered.isEmpty()) {
            QCOMPARE(spy.at(0).at(0).toStringList(), offered);
            // Entry 2 is a.txt with its 5 bytes. A new row that offers files needs a 5-byte file
            // in third place, or this check must change.
            QCOMPARE(spy.at(0).at(2).toList().value(2).toLongLong(), 5);
        }
        QVERIFY(input()->toPlainText().isEmpty());
    }

    void deviceButtonWithoutPeersOffersAllDevices() {
        auto *button = window->findChild<QPushButton *>(QStringLiteral("select_send_devices"));
        button->click();
        QCOMPARE(pickers().size(), 1);
        DeviceSelecter *picker = pickers().at(0);
        auto *list = picker->findChild<QListWidget *>(QStringLiteral("selecterListWidget"));
        // With no peers known the picker holds a single entry, the one for all devices.
        QCOMPARE(list->count(), 1);
        // Item views receive mouse events on their viewport, so the click goes there, at the
        // centre of the entry's rectangle.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        QCOMPARE(button->text(), QStringLiteral("所有设备"));
        // Choosing all devices is represented by a device with an empty address. The picker must
        // then disappear without being closed by the test.
        QVERIFY(window->getChosenDevice().getDevIp().isEmpty());
        QTRY_VERIFY(pickers().isEmpty());
    }

    void gnomeCopiedFilesForm_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("urls");
        QTest::newRow("copy") << QByteArray("copy\nfile:///a\nfile:///b%20c")
                              << QStringList{"file:///a", "file:///b%20c"};
        // The newline at the end must not produce an extra, empty URL.
        QTest::newRow("cut, trailing newline") << QByteArray("cut\nfile:///a\n") << QStringList{"file:///a"};
        QTest::newRow("action only") << QByteArray("copy") << QStringList{};
    }

    void gnomeCopiedFilesForm() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, urls);
        QStringList got;
        // URLs are compared in encoded form, so an escape such as %20 has to survive parsing.
        for (const QUrl &url : ClipboardUrls::parseGnomeCopiedFiles(bytes))
            got << QString::fromLatin1(url.toEncoded());
        QCOMPARE(got, urls);
    }
};

QTEST_MAIN(TestWindowSending)
#include "tst_windowsending.moc"
