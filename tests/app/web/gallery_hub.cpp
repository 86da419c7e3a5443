// The gallery through the program's own TCP port (run under `unshare -n`): the
// hub with its web service scans the XDG picture and video folders of a test
// home, and "/media" and "/imageload/*" answer over real HTTP; without an
// approved token the routes are refused; quitting joins the scan.
#include "support/loopbackhttp.h"
#include "webhub.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr quint16 tcpPort = 25866;

// Builds the raw request; Content-Length is taken from the body, so the server knows where it
// ends.
QByteArray post(const QByteArray &path, const QByteArray &body) {
    return "POST " + path + " HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
           body;
}

} // namespace

class TestGalleryHub : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void folderListAndPictures();
    void thumbnailOverThePort();
    void archiveDownloadedOnce();
    void refusedWithoutToken();

private:
    QByteArray media(int folderIndex);

    QTemporaryDir home;
    std::unique_ptr<WebHub> web;
};

void TestGalleryHub::initTestCase() {
    QVERIFY(home.isValid());
    const QString root = home.path();
    QImage wide(4000, 3000, QImage::Format_RGB32);
    wide.fill(Qt::red);
    QVERIFY(QDir().mkpath(root + "/Pictures/A") && QDir().mkpath(root + "/Videos") &&
            QDir().mkpath(root + "/.config"));
    QVERIFY(wide.save(root + "/Pictures/b.png"));
    QVERIFY(wide.copy(0, 0, 100, 50).save(root + "/Pictures/A/c.jpg"));
    QVERIFY(wide.copy(0, 0, 300, 300).save(root + "/Videos/v.jpg"));
    // Pictures elsewhere in the home are not the gallery's.
    QVERIFY(wide.copy(0, 0, 10, 10).save(root + "/stray.png"));
    QFile dirs(root + "/.config/user-dirs.dirs");
    QVERIFY(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_PICTURES_DIR=\"$HOME/Pictures\"\nXDG_VIDEOS_DIR=\"$HOME/Videos\"\n");
    dirs.close();
    qputenv("HOME", root.toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + "/.config").toUtf8());
    web = std::make_unique<WebHub>(tcpPort, 24583);
    // The scan runs beside the service; wait (bounded) until it has published.
    QTRY_VERIFY_WITH_TIMEOUT(!QJsonDocument::fromJson(media(-1)).array().isEmpty(), 20000);
}

void TestGalleryHub::cleanupTestCase() {
    web.reset(); // joins the pool and the gallery scan
    QCOMPARE(Quillmar::getInstance(), nullptr);
}

// An index of -1 asks for the list of folders; 0 and up asks for the pictures in that folder.
QByteArray TestGalleryHub::media(int folderIndex) {
    return HttpAnswer(
               exchange(tcpPort, post("/media", "{\"folderIndex\":" + QByteArray::number(folderIndex) + "}")))
        .body;
}

void TestGalleryHub::folderListAndPictures() {
    const QString root = home.path();
    const QJsonArray folders = QJsonDocument::fromJson(media(-1)).array();
    // A fourth folder here would mean that the stray picture in the home had been scanned too.
    QCOMPARE(folders.size(), 3);
    // Numbered by path: Pictures, Pictures/A, Videos; pictures follow that order.
    const QStringList names{"Pictures(1)", "A(1)", "Videos(1)"};
    const QStringList covers{root + "/Pictures/b.png", root + "/Pictures/A/c.jpg", root + "/Videos/v.jpg"};
    for (int i = 0; i < 3; ++i) {
        const QJsonObject folder = folders.at(i).toObject();
        QCOMPARE(folder.value("name").toString(), names.at(i));
        QCOMPARE(folder.value("path").toString(), covers.at(i));
        QCOMPARE(folder.value("index").toInt(), i);
        // imgIndex counts pictures across all folders. It equals the folder's index here only
        // because each folder holds exactly one picture.
        QCOMPARE(folder.value("imgIndex").toInt(), i);
        QCOMPARE(folder.value("isDirectory").toBool(), true);
    }
    const QJsonArray pictures = QJsonDocument::fromJson(media(1)).array();
    QCOMPARE(pictures.size(), 1);
    QCOMPARE(pictures.at(0).toObject().value("name").toString(), QStringLiteral("c.jpg"));
    // An index beyond the last folder gives an empty array, not an error.
    QCOMPARE(media(7), QByteArray("[]"));
}

void TestGalleryHub::thumbnailOverThePort() {
    const HttpAnswer answer(exchange(tcpPort, "GET /imageload/b.png?index=0 HTTP/1.1\r\n\r\n"));
    QCOMPARE(answer.statusLine, QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(answer.header("Content-Type"), QByteArray("image/jpeg"));
    QImage image;
    QVERIFY(image.loadFromData(answer.body, "jpg"));
    // The 4000 x 3000 original is scaled down by 20 on both sides, which keeps its proportions,
    // and the PNG is delivered as JPEG.
    QCOMPARE(image.size(), QSize(200, 150));
    // The three pictures have indexes 0 to 2, so 3 is the first one out of range.
    const HttpAnswer missing(exchange(tcpPort, "GET /imageload/x?index=3 HTTP/1.1\r\n\r\n"));
    QVERIFY2(missing.statusLine.startsWith("HTTP/1.1 404"), missing.statusLine.constData());
}

void TestGalleryHub::archiveDownloadedOnce() {
    // Asks for folder 1 as a whole: subIndex is -1 and isDirectory is set. The answer names a
    // temporary archive to fetch in a second request.
    const HttpAnswer packed(exchange(
        tcpPort, post("/compressMedias", "{\"list\":[{\"index\":1,\"subIndex\":-1,\"isDirectory\":true}]}")));
    QCOMPARE(packed.statusLine, QByteArray("HTTP/1.1 200 OK"));
    const QByteArray name =
        QJsonDocument::fromJson(packed.body).object().value("tempFile").toString().toUtf8();
    QVERIFY(name.endsWith(".zip"));
    const QByteArray download = "GET /downloadZipFile?tempFile=" + name + " HTTP/1.1\r\n\r\n";
    const HttpAnswer first(exchange(tcpPort, download));
    QCOMPARE(first.statusLine, QByteArray("HTTP/1.1 200 OK"));
    // A zip archive starts with these four bytes and stores entry names uncompressed, so the path
    // can be searched for in the raw body.
    QVERIFY(first.body.startsWith("PK\x03\x04"));
    QVERIFY(first.body.contains("A/c.jpg"));
    // The first download uses the archive up, so the same name is not found again.
    const HttpAnswer second(exchange(tcpPort, download));
    QVERIFY2(second.statusLine.startsWith("HTTP/1.1 404"), second.statusLine.constData());
}

void TestGalleryHub::refusedWithoutToken() {
    setSetting([](Config &c) { c.open_web_service = false; });
    const HttpAnswer list(exchange(tcpPort, post("/media", "{\"folderIndex\":-1}")));
    const HttpAnswer image(exchange(tcpPort, "GET /imageload/b.png?index=0&token=unknown HTTP/1.1\r\n\r\n"));
    // Restored before any check, because a failing QVERIFY leaves the function at once and later
    // tests would then be refused.
    setSetting([](Config &c) { c.open_web_service = true; });
    for (const HttpAnswer *answer : {&list, &image}) {
        // Both a missing and an unknown token lead to a redirect to the start page instead of an
        // error status.
        QVERIFY2(answer->statusLine.startsWith("HTTP/1.1 302"), answer->statusLine.constData());
        QCOMPARE(answer->header("Location"), QByteArray("/"));
    }
}

QTEST_MAIN(TestGalleryHub)
#include "gallery_hub.moc"
