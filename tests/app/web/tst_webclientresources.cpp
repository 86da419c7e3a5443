// The web client in the resources: every script, style sheet and picture that
// the page, its style sheets and its scripts name is compiled in under the
// name that the static routes look up, and the libraries are the jQuery 3 and
// Bootstrap 3 copies of the build.
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace {

QByteArray resource(const QString &name) {
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// The resource that a URL path of the page reaches: "/drawable?name=x" is a
// PNG below drawable/, "/favicon.ico" the logo, anything else is below ":/web/web".
QString resourceFor(const QString &url) {
    if (url.startsWith(QLatin1String("/drawable?name=")))
        return QStringLiteral(":/web/web/drawable/") + url.mid(15) + QStringLiteral(".png");
    if (url == QLatin1String("/favicon.ico"))
        return QStringLiteral(":/web/web/images/quillmar.png");
    return QStringLiteral(":/web/web") + url;
}

// Static URLs in a text: src/href attributes and CSS url(...) and script literals
// that begin with one of the static folders.
QSet<QString> staticUrls(const QString &text) {
    QSet<QString> urls;
    static const QRegularExpression pattern(QStringLiteral(
        R"re((?:src|href)="(/[^"?#]*(?:\?name=\w+)?)"|url\("(/[^"]+)"\)|'(/(?:images|css|js)/[\w.\-]+)')re"));
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        for (int group = 1; group <= 3; ++group) {
            const QString url = match.captured(group);
            if (!url.isEmpty() && url != QLatin1String("/"))
                urls.insert(url);
        }
    }
    return urls;
}

} // namespace

class TestWebClientResources : public QObject {
    Q_OBJECT

private slots:
    void pageNamesOnlyCompiledResources_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("page") << ":/web/web/quillmar.html";
        QTest::newRow("layout styles") << ":/web/web/css/style.min.css";
        QTest::newRow("own styles") << ":/web/web/css/quillmar.css";
        QTest::newRow("start-up script") << ":/web/web/js/quillmar.js";
        QTest::newRow("chat script") << ":/web/web/js/quillmarChat.js";
    }
    void pageNamesOnlyCompiledResources() {
        QFETCH(QString, file);
        const QByteArray text = resource(file);
        QVERIFY2(!text.isEmpty(), qPrintable(file));
        const QSet<QString> urls = staticUrls(QString::fromUtf8(text));
        QVERIFY(!urls.isEmpty());
        for (const QString &url : urls)
            QVERIFY2(QFile::exists(resourceFor(url)), qPrintable(file + " names " + url));
    }

    void scriptsLoadInTheirOrder() {
        const QString page = QString::fromUtf8(resource(QStringLiteral(":/web/web/quillmar.html")));
        const QStringList order = {"jquery.min.js",  "bootstrap.min.js",        "main.min.js",
                                   "request.min.js", "bootstrap-notify.min.js", "lightyear.min.js",
                                   "WSCmd.js",       "quillmarChat.js",         "quillmar.js"};
        int at = -1;
        for (const QString &script : order) {
            const int next = page.indexOf(QStringLiteral("src=\"/js/") + script + QLatin1Char('"'));
            QVERIFY2(next > at, qPrintable(script));
            at = next;
        }
    }

    void librariesAreTheBuildCopies_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("marker");
        QTest::newRow("jQuery 3") << ":/web/web/js/jquery.min.js"
                                  << "jQuery v3.";
        QTest::newRow("Bootstrap script") << ":/web/web/js/bootstrap.min.js"
                                          << "Bootstrap's JavaScript requires jQuery";
        QTest::newRow("Bootstrap styles") << ":/web/web/css/bootstrap.min.css"
                                          << "Bootstrap v3.";
    }
    void librariesAreTheBuildCopies() {
        QFETCH(QString, file);
        QFETCH(QString, marker);
        QVERIFY2(resource(file).left(300).contains(marker.toUtf8()), qPrintable(file));
    }

    void picturesArePng() {
        const QStringList pictures = {"images/quillmar.png",      "images/no_network.png",
                                      "images/apps.png",          "images/img.png",
                                      "images/folder.png",        "images/record.png",
                                      "images/wendang.png",       "images/wenjianjia_20.png",
                                      "images/wenjianjia_60.png", "images/exit.png",
                                      "images/player_play.png",   "drawable/ic_phone.png",
                                      "drawable/ic_win.png",      "drawable/rc_file_blue_icon.png"};
        for (const QString &picture : pictures)
            QVERIFY2(resource(QStringLiteral(":/web/web/") + picture).startsWith("\x89PNG"),
                     qPrintable(picture));
    }
};

QTEST_GUILESS_MAIN(TestWebClientResources)
#include "tst_webclientresources.moc"
