// The update check against a stub server on loopback: the request, every
// outcome of the decision with "force_version", the links it may open, and
// the answers that count as failures. Also the about box that starts it.
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "app/about.h"
#include "app/translationmanager.h"
#include "app/updatechecker.h"
#include "core/config.h"
#include "dialogwatcher.h"
#include "updatestub.h"

namespace {

// Runs complete update checks in which the outside world is replaced. An environment variable
// points the checker at the stub, a DialogWatcher presses the buttons, and a URL recorder and a
// quit hook catch what would open a browser or end the program. The stub, the "force_version"
// setting and the recorders are shared by the tests. init() clears the recorded effects, while a
// test that depends on an earlier decline or on a certain answer sets these itself before the
// check.
const QByteArray newer =
    "{\"versionCode\":2601009,\"isForceUpdate\":false,\"forceUpdateMinVersion\":0,"
    "\"version\":\"1.5\",\"fileUrl\":\"/download/app.exe\",\"updateContent\":\"<b>notes</b>\"}";
// Mandatory for this build, whose code 2601008 lies below the minimum 2601009.
const QByteArray newerMandatory =
    "{\"versionCode\":2601009,\"isForceUpdate\":true,\"forceUpdateMinVersion\":2601009,"
    "\"version\":\"1.5\",\"fileUrl\":\"/download/app.exe\",\"updateContent\":\"must\"}";
// The offered code equals this build's, yet the minimum is above it, so the update is still
// mandatory.
const QByteArray sameMandatory =
    "{\"versionCode\":2601008,\"isForceUpdate\":true,\"forceUpdateMinVersion\":2601009,"
    "\"version\":\"1.4\",\"fileUrl\":\"http://127.0.0.1/x\",\"updateContent\":\"must\"}";
// The flag alone is not enough: a minimum equal to this build's code is already met, which makes
// the update optional and here not newer either.
const QByteArray sameNotMandatory =
    "{\"versionCode\":2601008,\"isForceUpdate\":true,\"forceUpdateMinVersion\":2601008,\"version\":\"1.4\"}";

// A QObject because QDesktopServices calls a URL handler by object and slot name. The slot has to
// be named as registered and take one QUrl.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls.append(url); }
};

} // namespace

class TestUpdateCheck : public QObject {
    Q_OBJECT

private:
    QTemporaryDir home;
    std::unique_ptr<UpdateStub> stub;
    UrlRecorder opened;
    // Counts calls of the quit hook, which takes the place of really ending the application.
    int quits = 0;

    // The settings object belongs to Config and may be used after init() has run.
    QSettings &settings() { return *Config::instance()->settingsFile; }

    // A negative code removes the key, which is the state of a user who has never declined.
    // declined() reads a missing key as -1, so the rows can use one value for both directions.
    void setDeclined(qint64 code) {
        if (code < 0)
            settings().remove(QStringLiteral("force_version"));
        else
            settings().setValue(QStringLiteral("force_version"), code);
    }
    qint64 declined() { return settings().value(QStringLiteral("force_version"), -1).toLongLong(); }

    // One check from start to its end, answered by the watcher.
    void runCheck(QWidget &parent, bool manual) {
        // The stub keeps requests from earlier checks, so the new one is recognised by the count
        // going up by one.
        const int before = stub->requests.size();
        UpdateChecker::check(&parent, manual);
        QTRY_COMPARE(stub->requests.size(), before + 1);
        // The checker is a child of the parent widget for as long as it works, so its
        // disappearance marks the end of the check. The limit exceeds the 30 seconds that a
        // stalled answer takes.
        QTRY_VERIFY_WITH_TIMEOUT(parent.findChildren<UpdateChecker *>().isEmpty(), 40000);
    }

private slots:
    void initTestCase() {
        QVERIFY(home.isValid());
        // The environment is redirected before Config is initialised, so that the test does not
        // touch the user's own settings.
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        Config::instance()->init();
        stub = std::make_unique<UpdateStub>();
        // Set after the stub exists, because its address is not known earlier.
        qputenv("QUILLMAR_UPDATE_BASE_URL", stub->base().toUtf8());
        // Both schemes are redirected, since a download link may use either.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &opened, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &opened, "open");
        UpdateChecker::setQuitFunction([this] { ++quits; });
    }

    void cleanupTestCase() {
        // The recorder is a member of this object, so Qt must not keep a handler pointing at it
        // once the tests are over.
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        // The hook captured this and is dropped for the same reason.
        UpdateChecker::setQuitFunction({});
    }

    // Qt Test calls this before each test function and again before each data row, so counts from
    // one row never reach the next.
    void init() {
        opened.urls.clear();
        quits = 0;
        stub->stall = false;
    }

    void requestNamesThisBuild() {
        QWidget parent;
        DialogWatcher watcher;
        stub->setAnswer(sameNotMandatory);
        runCheck(parent, false);
        // The complete request line is compared, which fixes the order and spelling of the query.
        // The code 2601008 is the one the sample answers are set against.
        QCOMPARE(stub->requests.last(),
                 QStringLiteral("GET /get_version?type=release_windows&versionCode=2601008&versionName=1.4 "
                                "HTTP/1.1"));
    }

    // An empty press closes the box without a button and an empty title means that no box may
    // appear. An empty noLabel marks a plain message, and an openedUrl starting with a slash is
    // relative to the stub.
    void decision_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("manual");
        QTest::addColumn<qint64>("declinedBefore");
        QTest::addColumn<QString>("press");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("noLabel");
        QTest::addColumn<qint64>("declinedAfter");
        QTest::addColumn<int>("quitCalls");
        QTest::addColumn<QString>("openedUrl");

        const QString offerTitle = QStringLiteral("有新版本更新: 1.5");
        const QString link = QStringLiteral("/download/app.exe");
        // A stored decline of the same code does not hide the offer when the user asked for the
        // check.
        QTest::newRow("newer, manual, declined")
            << newer << true << qint64(2601009) << QStringLiteral("不更新") << offerTitle
            << QStringLiteral("<b>notes</b>") << QStringLiteral("不更新") << qint64(2601009) << 0
            << QString();
        // Answering no to a silent offer stores the declined code, which goes from unset to
        // 2601009.
        QTest::newRow("newer, silent, first time, no")
            << newer << false << qint64(-1) << QStringLiteral("不更新") << offerTitle
            << QStringLiteral("<b>notes</b>") << QStringLiteral("不更新") << qint64(2601009) << 0
            << QString();
        // Closing the box counts as declining and stores the same code.
        QTest::newRow("newer, silent, first time, closed")
            << newer << false << qint64(-1) << QString() << offerTitle << QStringLiteral("<b>notes</b>")
            << QStringLiteral("不更新") << qint64(2601009) << 0 << QString();
        // The decline was for 2601005, so 2601009 is offered again. Opening the download leaves
        // the stored code as it was.
        QTest::newRow("newer, silent, older decline")
            << newer << false << qint64(2601005) << QStringLiteral("打开下载链接") << offerTitle
            << QStringLiteral("<b>notes</b>") << QStringLiteral("不更新") << qint64(2601005) << 0 << link;
        // The offered code is the declined one, so a silent check shows nothing.
        QTest::newRow("newer, silent, declined")
            << newer << false << qint64(2601009) << QString() << QString() << QString() << QString()
            << qint64(2601009) << 0 << QString();
        // A mandatory update ignores the decline, and its second button quits in place of
        // declining.
        QTest::newRow("newer mandatory, silent, declined, exit")
            << newerMandatory << false << qint64(2601009) << QStringLiteral("退出") << offerTitle
            << QStringLiteral("must") << QStringLiteral("退出") << qint64(2601009) << 1 << QString();
        // Opening the download of a mandatory update does not quit, and nothing is stored as
        // declined.
        QTest::newRow("same, mandatory, yes keeps running")
            << sameMandatory << false << qint64(-1) << QStringLiteral("打开下载链接")
            << QStringLiteral("有新版本更新: 1.4") << QStringLiteral("must") << QStringLiteral("退出")
            << qint64(-1) << 0 << QStringLiteral("http://127.0.0.1/x");
        // Without an update, a check the user asked for reports that, while the silent one in the
        // next row stays quiet.
        QTest::newRow("same, manual")
            << sameNotMandatory << true << qint64(-1) << QStringLiteral("OK") << QStringLiteral("检查更新")
            << QStringLiteral("当前已是最新版本") << QString() << qint64(-1) << 0 << QString();
        QTest::newRow("same, silent") << sameNotMandatory << false << qint64(-1) << QString() << QString()
                                      << QString() << QString() << qint64(-1) << 0 << QString();
    }

    void decision() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, manual);
        QFETCH(qint64, declinedBefore);
        QFETCH(QString, press);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, noLabel);
        QFETCH(qint64, declinedAfter);
        QFETCH(int, quitCalls);
        QFETCH(QString, openedUrl);

        // The stub's own address stands in for the update server's host.
        answer.replace("http://127.0.0.1/x", stub->base().toUtf8() + "/x");
        openedUrl.replace(QStringLiteral("http://127.0.0.1/x"), stub->base() + QStringLiteral("/x"));
        // The checker resolves a bare path against its base address, so "/download/app.exe" is
        // expected with the stub's address in front. QFETCH made a local copy, so the row itself
        // is unchanged.
        if (openedUrl.startsWith(QLatin1Char('/')))
            openedUrl.prepend(stub->base());

        setDeclined(declinedBefore);
        stub->setAnswer(answer);
        QWidget parent;
        // Has to exist before the check starts, as a box without an answer would keep the checker
        // alive until the wait in runCheck() fails.
        DialogWatcher watcher;
        watcher.boxAnswer = press;
        runCheck(parent, manual);

        if (title.isEmpty()) {
            QCOMPARE(watcher.boxes.size(), size_t(0));
        } else {
            QCOMPARE(watcher.boxes.size(), size_t(1));
            const SeenBox &box = watcher.boxes.front();
            QCOMPARE(box.title, title);
            QCOMPARE(box.text, text);
            // Text from the server must not be rendered: "<b>notes</b>" appears with its tags.
            QCOMPARE(box.format, Qt::PlainText);
            if (!noLabel.isEmpty()) {
                QVERIFY(box.buttons.contains(QStringLiteral("打开下载链接")));
                QVERIFY(box.buttons.contains(noLabel));
            }
        }
        QCOMPARE(declined(), declinedAfter);
        QCOMPARE(quits, quitCalls);
        // Also fails when a link was opened in a row that expects none.
        QCOMPARE(opened.urls.size(), openedUrl.isEmpty() ? 0 : 1);
        if (!openedUrl.isEmpty())
            QCOMPARE(opened.urls.front(), QUrl(openedUrl));
    }

    void hostileLinks_data() {
        QTest::addColumn<QString>("fileUrl");
        QTest::addColumn<QString>("expected");
        const QString base = QStringLiteral("https://update.example");
        QTest::newRow("path") << "/download/app.exe" << base + "/download/app.exe";
        QTest::newRow("relative path") << "download/app.exe" << base + "/download/app.exe";
        QTest::newRow("at sign stays in the path") << "@evil.example/x" << base + "/@evil.example/x";
        QTest::newRow("same host https") << base + "/a" << base + "/a";
        // Plain http is accepted although the base address uses https; the host is what has to
        // match.
        QTest::newRow("same host http") << "http://update.example/a"
                                        << "http://update.example/a";
        // Two leading slashes take over just the scheme of the base and name a host of their own.
        QTest::newRow("network path") << "//evil.example/x" << QString();
        QTest::newRow("other host") << "https://evil.example/a" << QString();
        QTest::newRow("user info names another host") << "https://update.example@evil.example/" << QString();
        // User info is refused even when the host is the right one.
        QTest::newRow("user info") << "https://user@update.example/" << QString();
        QTest::newRow("other port") << "https://update.example:8443/x" << QString();
        // 443 is the default port of https, so this is the same server as the base. The link keeps
        // the port as it was written.
        QTest::newRow("explicit default port") << "https://update.example:443/x"
                                               << "https://update.example:443/x";
        QTest::newRow("script") << "javascript:alert(1)" << QString();
        QTest::newRow("local file") << "file:///etc/passwd" << QString();
        // Resolved against the base, an empty link would give the base address itself, so it has
        // to be refused separately.
        QTest::newRow("empty") << "" << QString();
    }

    void hostileLinks() {
        QFETCH(QString, fileUrl);
        QFETCH(QString, expected);
        // An invalid QUrl is the sign of refusal, which is what an empty expectation checks.
        const QUrl link = UpdateChecker::downloadLink(fileUrl, QStringLiteral("https://update.example"));
        if (expected.isEmpty())
            QVERIFY2(!link.isValid(), qPrintable(link.toString()));
        else
            QCOMPARE(link, QUrl(expected));
    }

    void hostileLinkOpensNothingAndWarns() {
        setDeclined(-1);
        // Also leaves out the mandatory fields and the notes; the offer must appear without them.
        stub->setAnswer("{\"versionCode\":2601009,\"version\":\"1.5\",\"fileUrl\":\"//evil.example/x\"}");
        QWidget parent;
        DialogWatcher watcher;
        watcher.boxAnswer = QStringLiteral("打开下载链接");
        runCheck(parent, true);
        // The first box is the offer, whose download button is pressed; the second is the warning
        // about the link.
        QTRY_COMPARE(watcher.boxes.size(), size_t(2));
        QCOMPARE(watcher.boxes.at(1).title, QStringLiteral("检查更新"));
        QVERIFY(watcher.boxes.at(1).text.startsWith(QStringLiteral("下载链接无效：")));
        QVERIFY(opened.urls.isEmpty());
    }

    void failures_data() {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("stall");
        QTest::addColumn<QString>("reason");
        QTest::newRow("html") << QByteArray("200 OK") << QByteArray("<html>") << false
                              << QStringLiteral("服务器的回答无效");
        // Valid JSON, but not an object, so there is no field to read.
        QTest::newRow("array") << QByteArray("200 OK") << QByteArray("[2601009]") << false
                               << QStringLiteral("服务器的回答无效");
        // A code given as text is not converted to a number; the whole answer counts as invalid.
        QTest::newRow("code as text") << QByteArray("200 OK") << QByteArray("{\"versionCode\":\"2601009\"}")
                                      << false << QStringLiteral("服务器的回答无效");
        QTest::newRow("no code") << QByteArray("200 OK") << QByteArray("{\"isForceUpdate\":false}") << false
                                 << QStringLiteral("服务器的回答无效");
        // Ten bytes over the limit. Blanks are not valid JSON either, so the reason shows that the
        // size is what gets reported.
        QTest::newRow("too long") << QByteArray("200 OK")
                                  << QByteArray(int(UpdateChecker::maxBodyBytes) + 10, ' ') << false
                                  << QStringLiteral("服务器的回答过大");
        // The empty reason means that just the fixed beginning of the message is compared.
        QTest::newRow("server error")
            << QByteArray("500 Internal Server Error") << QByteArray("{}") << false << QString();
        QTest::newRow("stalled") << QByteArray("200 OK") << QByteArray() << true
                                 << QStringLiteral("服务器没有及时回答");
    }

    void failures() {
        QFETCH(QByteArray, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, stall);
        QFETCH(QString, reason);
        setDeclined(-1);
        stub->status = status;
        stub->body = body;
        stub->stall = stall;
        // Runs the same failure twice: a silent check must hide it, a manual one must show one
        // box.
        for (const bool manual : {false, true}) {
            QWidget parent;
            DialogWatcher watcher;
            watcher.boxAnswer = QStringLiteral("OK");
            if (stall && !manual)
                continue; // one 30-second wait is enough
            runCheck(parent, manual);
            if (!manual) {
                QCOMPARE(watcher.boxes.size(), size_t(0));
                continue;
            }
            QCOMPARE(watcher.boxes.size(), size_t(1));
            QCOMPARE(watcher.boxes.front().title, QStringLiteral("检查更新"));
            QVERIFY2(watcher.boxes.front().text.startsWith(QStringLiteral("检测更新失败：")),
                     qPrintable(watcher.boxes.front().text));
            if (!reason.isEmpty())
                QCOMPARE(watcher.boxes.front().text, QStringLiteral("检测更新失败：") + reason);
        }
        // A failed check must not be stored as a declined version.
        QCOMPARE(declined(), qint64(-1));
        QVERIFY(opened.urls.isEmpty());
    }

    void aboutBox_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("link");
        QTest::newRow("Chinese") << "zh_CN"
                                 << "<a href=\"checkupdate\">检查更新</a>";
        QTest::newRow("English") << "en"
                                 << "<a href=\"checkupdate\">Check for Updates</a>";
    }

    void aboutBox() {
        QFETCH(QString, language);
        QFETCH(QString, link);
        // Set before the box is built, so its label is created in that language.
        TranslationManager::instance()->setLanguage(language);
        About about(nullptr);
        // The title is the same in both rows, while the link below follows the language.
        QCOMPARE(about.windowTitle(), QStringLiteral("关于"));
        QCOMPARE(about.findChild<QLabel *>(QStringLiteral("versionName"))->text(), QStringLiteral("V1.4"));
        auto *label = about.findChild<QLabel *>(QStringLiteral("labelCheckUpdate"));
        QCOMPARE(label->text(), link);
        QCOMPARE(about.size(), QSize(384, 350));

        stub->setAnswer(sameNotMandatory);
        const int before = stub->requests.size();
        DialogWatcher watcher;
        watcher.boxAnswer = QStringLiteral("OK");
        // Emitting the signal stands in for a click. The made-up target shows that the handler
        // does not depend on the link's address.
        emit label->linkActivated(QStringLiteral("anything"));
        QTRY_COMPARE(stub->requests.size(), before + 1);
        // Nothing newer is offered, so a box at all shows that the check was started as a manual
        // one.
        QTRY_COMPARE(watcher.boxes.size(), size_t(1));
        QCOMPARE(watcher.boxes.front().text, QStringLiteral("当前已是最新版本"));
        QTRY_VERIFY(about.findChildren<UpdateChecker *>().isEmpty());
        // Compared again after the end, to catch a second request from the same click.
        QCOMPARE(stub->requests.size(), before + 1);
        // The manager is shared by the process, so the language is put back for the tests that
        // follow.
        TranslationManager::instance()->setLanguage(QStringLiteral("zh_CN"));
    }

    void offBaseSendsNothing() {
        const QByteArray saved = qgetenv("QUILLMAR_UPDATE_BASE_URL");
        // An empty base address turns the check off.
        qputenv("QUILLMAR_UPDATE_BASE_URL", "");
        const int before = stub->requests.size();
        QWidget parent;
        UpdateChecker::check(&parent, false);
        // Holds directly after the call, so no checker is left waiting for an answer.
        QVERIFY(parent.findChildren<UpdateChecker *>().isEmpty());
        // Gives a request that was started anyway time to reach the stub.
        QTest::qWait(100);
        QCOMPARE(stub->requests.size(), before);
        qputenv("QUILLMAR_UPDATE_BASE_URL", saved);
    }

    // Last: quitting leaves the event loops of this process ended for good.
    void quitWhileOfferIsOpenDoesNothingMore() {
        setDeclined(-1);
        stub->setAnswer(newer);
        QWidget parent;
        bool sawBox = false;
        // A timer does the watching because the box runs an event loop of its own, in which timers
        // still fire. No DialogWatcher is used, since it would answer the box before the quit.
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            if (qobject_cast<QMessageBox *>(QApplication::activeModalWidget()) && !sawBox) {
                sawBox = true;
                // exit() ends the box's loop as well, so the box returns without a button having
                // been pressed. sawBox keeps a later tick from calling it again.
                QCoreApplication::exit(0);
            }
        });
        poll.start(20);
        UpdateChecker::check(&parent, false);
        QTRY_VERIFY(sawBox);
        QTRY_VERIFY(parent.findChildren<UpdateChecker *>().isEmpty());
        // Closing this offer by hand would store 2601009. Ended by a quit, it must store nothing,
        // so the offer can come again at the next start.
        QCOMPARE(declined(), qint64(-1));
        QVERIFY(opened.urls.isEmpty());
        QCOMPARE(quits, 0);
    }
};

// Supplies the QApplication for the widgets and event loops used above.
QTEST_MAIN(TestUpdateCheck)
#include "tst_updatecheck.moc"
