// Chat items: status texts and colours per state, sizes, icons, theme changes,
// and the English translation of the status texts.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include <memory>

#include "app/appfont.h"
#include "app/customtextbrowser.h"
#include "app/message.h"
#include "app/messagefile.h"
#include "app/translationmanager.h"
#include "core/config.h"

// Builds chat items under one hidden parent widget and reads back their texts, style sheets, sizes
// and rendered pixels. The items live on the stack of each test, while the theme, the stored
// settings and the language sit in singletons that outlast a test. A test that changes one of
// those therefore ends by setting the light theme or zh_CN again. A failed check returns from its
// test at once, so that last step is skipped and later tests can fail in its wake. The slots run
// in the order they are declared, after initTestCase() has set up the home folder, the theme and
// the sample file.
class TestChatItems : public QObject {
    Q_OBJECT

private:
    // Serves as HOME and holds the sample file, so it has to live as long as the whole test
    // object; its folder is deleted with it.
    QTemporaryDir dir;
    // Items are destroyed at the end of their test and leave this widget's child list then, so it
    // never deletes one of them itself.
    std::unique_ptr<QWidget> parent;
    QString existing;

    // Returns the first match, or null. A second 8-point label in the item could be picked
    // instead, and a font sized in pixels reports -1 points and would not match. Callers use the
    // result unchecked.
    QLabel *statusLabel(MessageFile &item) {
        // The status label is the one whose font is 8 points.
        for (QLabel *label : item.findChildren<QLabel *>()) {
            if (label->font().pointSize() == 8)
                return label;
        }
        return nullptr;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        // Set before init(), so that whatever is looked up through HOME from then on falls into
        // the temporary folder and not the user's own.
        qputenv("HOME", dir.path().toUtf8());
        Config *config = Config::instance();
        config->init();
        config->theme = QStringLiteral("light");
        config->setTheme(QStringLiteral("light"));
        parent = std::make_unique<QWidget>();
        parent->resize(600, 400);
        existing = dir.filePath(QStringLiteral("here.txt"));
        QFile f(existing);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Only the existence of the file matters to the status line. The bytes reach the disk when
        // f closes at the end of this function.
        f.write("abc");
    }

    // The file's existence decides only for a completed incoming item. "receive failed" has its
    // file and still fails, and "sent" has none and still succeeds.
    void statusLine_data() {
        QTest::addColumn<bool>("left");
        QTest::addColumn<bool>("completed");
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("failure");
        QTest::newRow("received, file there") << true << true << true << QStringLiteral("接收成功") << false;
        QTest::newRow("received, file deleted")
            << true << true << false << QStringLiteral("文件已被删除") << true;
        QTest::newRow("receive failed") << true << false << true << QStringLiteral("接收失败") << true;
        QTest::newRow("sent") << false << true << false << QStringLiteral("发送成功") << false;
        QTest::newRow("send failed") << false << false << true << QStringLiteral("发送失败") << true;
    }

    void statusLine() {
        QFETCH(bool, left);
        QFETCH(bool, completed);
        QFETCH(bool, fileExists);
        QFETCH(QString, text);
        QFETCH(bool, failure);
        MessageFile item(QStringLiteral("here.txt"), QStringLiteral("dev"), 2, left, true, parent.get());
        // A new item has no status text, so the text compared below must come from the two
        // setters.
        QVERIFY(item.getStatusLabelText().isEmpty());
        // No test creates gone.txt, so this path stands for a file that was received and then
        // deleted.
        item.setFilePath(fileExists ? existing : dir.filePath(QStringLiteral("gone.txt")));
        item.setCompleted(completed);
        QCOMPARE(item.getStatusLabelText(), text);
        QCOMPARE(item.statusIsFailure(), failure);
        const Config *config = Config::instance();
        // One's own items are painted on the right bubble: they have colours of their own.
        const QString colour = left
                                   ? (failure ? config->failureColor : config->successColor).name()
                                   : (failure ? config->rightFailureColor : config->rightSuccessColor).name();
        // The whole sheet is compared, spaces included. For "received, file deleted", left and
        // failure are both true, so the colour expected is failureColor; "send failed" takes
        // rightFailureColor.
        QCOMPARE(statusLabel(item)->styleSheet(), QStringLiteral("QLabel { color : %1; }").arg(colour));
    }

    // Units step by 1024: 1536 / 1024 gives 1.5KB, and 1048576 is 1024 * 1024, so 1.0MB with the
    // decimal kept. Plain bytes carry no decimal.
    void sizeLabelShowsComputedSize_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << QStringLiteral("0B");
        QTest::newRow("kilobytes") << qint64(1536) << QStringLiteral("1.5KB");
        QTest::newRow("megabyte") << qint64(1048576) << QStringLiteral("1.0MB");
    }

    void sizeLabelShowsComputedSize() {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        MessageFile item(QStringLiteral("a"), QStringLiteral("dev"), 2, true, true, parent.get());
        item.setFileSize(bytes);
        QCOMPARE(item.getFileSize(), bytes);
        QCOMPARE(item.getSizeLabelText(), text);
    }

    // A one-letter name needs far less room than 110 pixels, so the width measured here is the
    // lower limit and not that of the text.
    void shortFileNameKeepsMinimumWidth() {
        MessageFile item(QStringLiteral("a"), QStringLiteral("dev"), 2, true, true, parent.get());
        QCOMPARE(item.fileNameViewWidth(), 110);
    }

    void shortTextBubbleFollowsItsDocument() {
        Message item(QStringLiteral("hi"), QStringLiteral("dev"), 2, true, parent.get());
        auto *view = item.findChild<CustomTextBrowser *>();
        QVERIFY(view);
        QCOMPARE(view->objectName(), QStringLiteral("chatTextLeft"));
        // The sum is cut to an integer here, while the document height below is rounded before its
        // margin is added. An ideal width of 14.6 gives 35; a document height of 17.5 gives 18 +
        // 20 = 38.
        QCOMPARE(view->width(), int(view->document()->idealWidth() + 21));
        QCOMPARE(view->height(), qRound(view->document()->size().height()) + 20);
    }

    void longTextBubbleStaysWithinLimit() {
        // The 2000 letters hold no space, so the text fits into 480 pixels only if a line may
        // break inside a word. The height check then shows that it did wrap.
        Message item(QString(2000, QLatin1Char('w')), QStringLiteral("dev"), 2, false, parent.get());
        auto *view = item.findChild<CustomTextBrowser *>();
        QCOMPARE(view->objectName(), QStringLiteral("chatTextRight"));
        QVERIFY(view->width() <= 480);
        QVERIFY(view->height() > 40);
    }

    void peerTextIsNeverInterpreted() {
        const QString html = QStringLiteral("<b>bold</b> <a href=\"http://x\">link</a>");
        Message item(html, QStringLiteral("<i>name</i>"), 2, true, parent.get());
        auto *view = item.findChild<CustomTextBrowser *>();
        // Read as HTML, the text would come back as "bold link"; getting the tags back proves it
        // was set as plain text.
        QCOMPARE(view->toPlainText(), html);
        QVERIFY(!view->openLinks());
        bool nameShownPlain = false;
        for (QLabel *label : item.findChildren<QLabel *>()) {
            if (label->text() == QStringLiteral("<i>name</i>"))
                nameShownPlain = label->textFormat() == Qt::PlainText;
        }
        QVERIFY(nameShownPlain);
    }

    // Both 0 and -1 lead to the launcher icon, so a mode outside the known ones still gets a
    // picture.
    void deviceIcons_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("path");
        QTest::newRow("phone") << 1 << QStringLiteral(":/img/ic_phone.png");
        QTest::newRow("windows") << 2 << QStringLiteral(":/img/ic_win.png");
        QTest::newRow("other") << 0 << QStringLiteral(":/img/ic_launcher_32.png");
        QTest::newRow("unknown") << -1 << QStringLiteral(":/img/ic_launcher_32.png");
    }

    void deviceIcons() {
        QFETCH(int, mode);
        QFETCH(QString, path);
        QCOMPARE(Message::deviceIconPath(mode), path);
        // The path lies in the compiled-in resources, so this also catches an icon that was left
        // out of them.
        QVERIFY(QFile::exists(path));
    }

    void recolouredFileIconUsesTheButtonColour() {
        MessageFile left(QStringLiteral("a"), QStringLiteral("dev"), 2, true, true, parent.get());
        const QImage image =
            left.loadSvgPixmap(QStringLiteral(":/img/svgs/rc_file_icon_file.svg"), 60).toImage();
        // A corner inside the rounded square but outside the glyph is the background.
        QCOMPARE(image.pixelColor(30, 4).name(), Config::instance()->buttonColor.name());
        // One's own item has a white background here instead of the button colour, which tells the
        // two sides apart.
        MessageFile right(QStringLiteral("a"), QStringLiteral("dev"), 2, false, true, parent.get());
        const QImage other =
            right.loadSvgPixmap(QStringLiteral(":/img/svgs/rc_file_icon_file.svg"), 60).toImage();
        QCOMPARE(other.pixelColor(30, 4).name(), QStringLiteral("#ffffff"));
        const QPixmap missing = left.loadSvgPixmap(QStringLiteral(":/img/svgs/none.svg"), 60);
        // The requested size is kept even when the picture cannot be loaded.
        QCOMPARE(missing.size(), QSize(60, 60));
        // An unreadable picture gives an empty icon, not uninitialised pixels.
        const QImage blank = missing.toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < blank.height(); ++y) {
            for (int x = 0; x < blank.width(); ++x) {
                QCOMPARE(qAlpha(blank.pixel(x, y)), 0);
            }
        }
    }

    void progressBarDrawnOnlyWhileRunning() {
        MessageFile item(QStringLiteral("a"), QStringLiteral("dev"), 2, true, true, parent.get());
        // The item is never shown, so it gets its size by hand before it is drawn.
        item.resize(item.sizeHint());
        QLabel *status = statusLabel(item);
        const auto barPixel = [&](int progress, bool ended) {
            item.setProgress(progress);
            item.setRecviced(ended);
            QImage image(item.size(), QImage::Format_ARGB32);
            // The black fill gives pixels that the item leaves unpainted a known colour.
            image.fill(Qt::black);
            item.render(&image);
            // Read after render(), which lays out the hidden item first. pos() counts from the
            // label's parent, so this is a point in the image only while the label is a direct
            // child of the item. With the label at (60, 40), the pixel read is (115, 51).
            const QPoint at = status->pos() + QPoint(5 + 50, 11);
            return image.pixelColor(at).name();
        };
        const Config *config = Config::instance();
        QCOMPARE(barPixel(0, false), config->selectionBackgroundColor.name());
        QCOMPARE(barPixel(100, false), config->buttonColor.name());
        // The progress is still 100 here, so only the ended flag can have removed the bar.
        QVERIFY(barPixel(100, true) != config->buttonColor.name());
    }

    void themeChangeRecoloursWithoutChangingTexts() {
        Config *config = Config::instance();
        MessageFile item(QStringLiteral("a"), QStringLiteral("dev"), 2, true, true, parent.get());
        item.setFilePath(existing);
        item.setCompleted(true);
        config->setTheme(QStringLiteral("dark"));
        // The theme is switched first, so the handler finds the new colours. sendEvent() delivers
        // at once and does not take ownership, so one event on the stack serves both items.
        QEvent change(QEvent::StyleChange);
        QApplication::sendEvent(&item, &change);
        QCOMPARE(item.getStatusLabelText(), QStringLiteral("接收成功"));
        QCOMPARE(statusLabel(item)->styleSheet(), QStringLiteral("QLabel { color : %1; }").arg("#81c784"));

        Message bubble(QStringLiteral("t"), QStringLiteral("dev"), 2, true, parent.get());
        QApplication::sendEvent(&bubble, &change);
        auto *view = bubble.findChild<CustomTextBrowser *>();
        QVERIFY(view->styleSheet().contains(config->leftBubbleBrush.color().name()));
        QCOMPARE(view->toPlainText(), QStringLiteral("t"));
        config->setTheme(QStringLiteral("light"));
    }

    void emeraldThemeGivesWhiteIncomingBubbles() {
        Config *config = Config::instance();
        config->setTheme(QStringLiteral("emerald"));
        QCOMPARE(config->leftBubbleBrush.color().name(), QStringLiteral("#ffffff"));
        QCOMPARE(config->rightBubbleBrush.color().name(), QStringLiteral("#256b29"));
        QCOMPARE(config->buttonColor.name(), QStringLiteral("#2e7d32"));
        config->setTheme(QStringLiteral("light"));
        QCOMPARE(config->leftBubbleBrush.color().name(), QStringLiteral("#ffffff"));
        // Incoming bubbles are white in both themes, so this outgoing colour is what shows that
        // the switch back took effect.
        QCOMPARE(config->rightBubbleBrush.color().name(), QStringLiteral("#2f62c8"));
    }

    void everyThemeSheetShips_data() {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("left");
        QTest::newRow("light") << "light"
                               << "#2f62c8"
                               << "#ffffff";
        QTest::newRow("dark") << "dark"
                              << "#8ab4f8"
                              << "#3a3d42";
        QTest::newRow("emerald") << "emerald"
                                 << "#2e7d32"
                                 << "#ffffff";
    }

    // A theme's name is part of three resource names: "dark" needs style_dark.qss,
    // radio_checked_dark.svg and checkbox_checked_dark.svg. A new theme needs all three and a row
    // above.
    void everyThemeSheetShips() {
        QFETCH(QString, theme);
        QFETCH(QString, button);
        QFETCH(QString, left);
        Config *config = Config::instance();
        QVERIFY(QFile::exists(QStringLiteral(":/style/style/style_") + theme + QStringLiteral(".qss")));
        QVERIFY(QFile::exists(QStringLiteral(":/img/svgs/radio_checked_") + theme + QStringLiteral(".svg")));
        QVERIFY(
            QFile::exists(QStringLiteral(":/img/svgs/checkbox_checked_") + theme + QStringLiteral(".svg")));
        config->setTheme(theme);
        QCOMPARE(config->buttonColor.name(), button);
        QCOMPARE(config->leftBubbleBrush.color().name(), left);
        QCOMPARE(qApp->styleSheet(), config->styleSheet);
        config->setTheme(QStringLiteral("light"));
    }

    // "幼圆" does not exist on Linux: a CJK family follows it, so Chinese never
    // renders as boxes.
    void applicationFontFallsBackToCjk() {
        const QFont font = AppFont::make();
        QCOMPARE(font.families().value(0), QStringLiteral("幼圆"));
        QCOMPARE(font.pointSize(), 9);
        if (AppFont::cjkFamily().isEmpty())
            QSKIP("no CJK font installed (fonts-noto-cjk)");
        QCOMPARE(font.families().value(1), AppFont::cjkFamily());
        // The character is the first one of the received status text, so the check covers a glyph
        // the items really show.
        QVERIFY(QFontMetrics(font).inFont(QChar(0x63a5)));
    }

    void englishStatusTexts() {
        TranslationManager::instance()->setLanguage(QStringLiteral("en"));
        MessageFile sent(QStringLiteral("a"), QStringLiteral("dev"), 2, false, true, parent.get());
        sent.setCompleted(true);
        QCOMPARE(sent.getStatusLabelText(), QStringLiteral("Sent"));
        sent.setCompleted(false);
        QCOMPARE(sent.getStatusLabelText(), QStringLiteral("Send Failed"));
        TranslationManager::instance()->setLanguage(QStringLiteral("zh_CN"));
        // The text is compared only after the state is set again under the new language; whether a
        // text already shown follows the switch is not checked here.
        sent.setCompleted(true);
        QCOMPARE(sent.getStatusLabelText(), QStringLiteral("发送成功"));
    }

    void languageSwitchIsStored() {
        TranslationManager *manager = TranslationManager::instance();
        QSettings *file = Config::instance()->settingsFile.get();
        // This must be a real change to be stored, which holds because the test before it ends
        // with zh_CN.
        manager->setLanguage(QStringLiteral("en"));
        QCOMPARE(QCoreApplication::translate("QuillmarWindow", "删除所有消息"),
                 QStringLiteral("Delete All Messages"));
        // The numbered placeholders change places in English, so arguments must be filled in by
        // number and not by their position in the sentence.
        QCOMPARE(QCoreApplication::translate("QuillmarWindow", "是否接收设备：【%1】发送的%2个文件"),
                 QStringLiteral("Do you want to receive the %2 files from device:【%1】"));
        QCOMPARE(QCoreApplication::translate("DeviceSelecter", "设备名称: "),
                 QStringLiteral("Device Name: "));
        QCOMPARE(QSettings(file->fileName(), QSettings::IniFormat).value("language").toString(),
                 QStringLiteral("en"));

        // Setting the same language again writes nothing.
        file->setValue(QStringLiteral("language"), QStringLiteral("marker"));
        file->sync();
        manager->setLanguage(QStringLiteral("en"));
        QCOMPARE(QSettings(file->fileName(), QSettings::IniFormat).value("language").toString(),
                 QStringLiteral("marker"));

        // No translation applies for this language, so the lookup returns its Chinese source text,
        // yet the choice is still stored.
        manager->setLanguage(QStringLiteral("fr"));
        QCOMPARE(QCoreApplication::translate("QuillmarWindow", "删除所有消息"),
                 QStringLiteral("删除所有消息"));
        QCOMPARE(Config::instance()->snapshot().language, QStringLiteral("fr"));
        QCOMPARE(QSettings(file->fileName(), QSettings::IniFormat).value("language").toString(),
                 QStringLiteral("fr"));

        manager->setLanguage(QStringLiteral("zh_CN"));
        QCOMPARE(QSettings(file->fileName(), QSettings::IniFormat).value("language").toString(),
                 QStringLiteral("zh_CN"));
        QCOMPARE(manager->currentLanguage(), QStringLiteral("zh_CN"));
    }
};

QTEST_MAIN(TestChatItems)
#include "tst_chatitems.moc"
