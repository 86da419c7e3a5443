// The gallery routes over real loopback HTTP: the folder list and the pictures
// of one folder, thumbnails by running number, and the archive of chosen
// folders and pictures; lookups never change the index.
#include "app/web/decodebudget.h"
#include "app/web/galleryroutes.h"
#include "app/web/mediaindex.h"
#include "app/web/mediascanner.h"
#include "app/web/thumbnailcache.h"
#include "core/config.h"
#include "http/httpserver.h"
#include "support/loopbackhttp.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <future>
#include <unzip.h>
#include <vector>

namespace {

// Builds the raw request text. Content-Length is counted from the body, so a caller can pass any
// body, even one that is not JSON, and the request stays well formed.
QByteArray post(const QByteArray &path, const QByteArray &body) {
    return "POST " + path + " HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Name and uncompressed size stand for an archived file. Lists of entries compare element by
// element, so order and repeated names count too.
struct Entry {
    QString name;
    qint64 size;
    bool operator==(const Entry &other) const { return name == other.name && size == other.size; }
};

// The entries of an archive in their stored order; fails on an unreadable one.
bool readEntries(const QString &path, QList<Entry> &entries) {
    unzFile zip = unzOpen64(path.toUtf8().constData());
    if (!zip) {
        // minizip refuses an archive without entries: then it must be the bare end record.
        QFile file(path);
        // Four signature bytes and 18 zero bytes: the 22-byte end record of a zip that has no
        // entries and no comment. Anything else that minizip refuses makes the function return
        // false.
        return file.open(QIODevice::ReadOnly) &&
               file.readAll() == QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');
    }
    // The step past the last entry returns a status other than UNZ_OK, which ends the loop.
    for (int status = unzGoToFirstFile(zip); status == UNZ_OK; status = unzGoToNextFile(zip)) {
        unz_file_info64 info;
        // minizip ends the name with a zero only where it fits, so names in the fixture must stay
        // shorter than 512 bytes.
        char name[512];
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
            break;
        entries.append({QString::fromUtf8(name), qint64(info.uncompressed_size)});
    }
    unzClose(zip);
    return true;
}

// Gives a null image for any status but 200 and for a body that is no JPEG. Its size is then 0 x
// 0, so a caller's size check fails without a separate status check.
QImage thumbnailOf(const HttpAnswer &answer) {
    QImage image;
    if (answer.statusLine == "HTTP/1.1 200 OK")
        image.loadFromData(answer.body, "jpg");
    return image;
}

// Sets the process's decode wait bound for one test.
class WaitBound {
public:
    // The old bound is read in the initialiser, before the body replaces it; the other way round
    // the new bound would be restored at the end.
    explicit WaitBound(std::chrono::milliseconds bound) : before(DecodeBudget::instance().waitBound()) {
        DecodeBudget::instance().setWaitBound(bound);
    }
    // Runs also when a QVERIFY or QCOMPARE leaves the test early, so a bound of zero does not leak
    // into later tests through the shared instance.
    ~WaitBound() { DecodeBudget::instance().setWaitBound(before); }
    // A copy would put the old bound back a second time, perhaps while another bound is in force.
    WaitBound(const WaitBound &) = delete;
    WaitBound &operator=(const WaitBound &) = delete;

private:
    const std::chrono::milliseconds before;
};

} // namespace

// Lets a list of entries be a test data column, as compressMedias_data() uses it.
Q_DECLARE_METATYPE(QList<Entry>)

class TestGalleryRoutes : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void emptyIndexAnswers();
    void folderList();
    void picturesOfOneFolder();
    void missingFolderLeavesIndexAlone();
    void thumbnail_data();
    void thumbnail();
    void changedPictureMadeAgain_data();
    void changedPictureMadeAgain();
    void keptThumbnailServedWhileBudgetIsFull();
    void samePictureAtOnceDecodedOnce();
    void compressMedias_data();
    void compressMedias();
    void compressMediasFailureOffersNothing();

private:
    HttpAnswer media(const QByteArray &body);
    void publishFixture();
    QString publishSingle(const QString &name);

    // Members are destroyed in reverse order: the loopback connection point goes first, then the
    // server, and the directory with its files last. Keep the directory declared first.
    QTemporaryDir dir;
    QString pictures;
    HttpServer server;
    std::unique_ptr<LoopbackHttp> http;
};

// Lays out the files and starts the server once for all tests. The pictures stay unchanged
// afterwards; tests that rewrite a picture do so under /single.
void TestGalleryRoutes::initTestCase() {
    QVERIFY(dir.isValid());
    pictures = dir.path() + "/Pictures";
    QVERIFY(QDir().mkpath(pictures + "/A"));
    // 4000 x 3000 shrinks to a thumbnail of 200 x 150, while the 100 x 50 picture below has to be
    // enlarged to 200 x 100.
    QImage wide(4000, 3000, QImage::Format_RGB32);
    wide.fill(Qt::red);
    QVERIFY(wide.save(pictures + "/b.png"));
    QImage small(100, 50, QImage::Format_RGB32);
    small.fill(Qt::blue);
    QVERIFY(small.save(pictures + "/A/c.jpg"));
    QVERIFY(QDir().mkpath(pictures + "/B"));
    QVERIFY(small.save(pictures + "/B/b.png"));
    // A .jpg by name that cannot be decoded. Its 13 bytes are the size compressMedias_data()
    // expects in the archive.
    QFile broken(pictures + "/A/d.jpg");
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture");
    broken.close();
    // The archives are looked for in this .cache folder below the receive folder.
    QVERIFY(QDir().mkpath(dir.path() + "/received/.cache"));
    {
        // The configuration is shared with the request handlers, so the path is changed under its
        // mutex; the block lets go of the lock before the server is set up.
        QMutexLocker lock(&Config::instance()->mutex);
        Config::instance()->filePath = dir.path() + "/received";
    }
    server.addPath(QStringLiteral("/compressMedias"), QStringLiteral("POST"), galleryCompressMedias);
    server.addPath(QStringLiteral("/media"), QStringLiteral("POST"), galleryMedia);
    server.addPath(QStringLiteral("/imageload/*"), galleryImageLoad);
    http = std::make_unique<LoopbackHttp>(server);
}

// QTest calls this before each test function and each data row, so no index carries over. The
// thumbnail cache is not emptied here, which is why the tests about kept thumbnails use file names
// of their own.
void TestGalleryRoutes::init() {
    MediaIndex::instance().publish({}, {});
}

HttpAnswer TestGalleryRoutes::media(const QByteArray &body) {
    return HttpAnswer(exchange(http->port(), post("/media", body)));
}

// QMap sorts the folders by path, so Pictures, A and B become folders 0, 1 and 2, and the pictures
// are numbered straight through: b.png 0, A/c.jpg 1, A/d.jpg 2, B/b.png 3, B/gone.jpg 4. Most
// expected values below rest on these numbers.
void TestGalleryRoutes::publishFixture() {
    // Fixed order inside folder A, so the numbers below are known.
    QMap<QString, QList<QString>> found;
    found[pictures] = {pictures + "/b.png"};
    found[pictures + "/A"] = {pictures + "/A/c.jpg", pictures + "/A/d.jpg"};
    // A picture deleted after the scan.
    found[pictures + "/B"] = {pictures + "/B/b.png", pictures + "/B/gone.jpg"};
    QMap<int, QString> medias;
    QMap<int, MediaFolder> folders;
    MediaScanner::buildIndex(found, medias, folders);
    MediaIndex::instance().publish(medias, folders);
}

// Picture 0 of an index that holds only it, in a folder of its own.
QString TestGalleryRoutes::publishSingle(const QString &name) {
    // The index is published before the picture exists: this makes just the folder, and the caller
    // must save a file at the returned path before asking for its thumbnail.
    const QString folder = dir.path() + "/single";
    QDir().mkpath(folder);
    const QString path = folder + "/" + name;
    MediaIndex::instance().publish({{0, path}}, {{0, MediaFolder{folder, {MediaFile{0, path}}}}});
    return path;
}

// With nothing published, the folder list (-1) and the pictures of folder 0 both answer an empty
// array with status 200, while a thumbnail is a 404.
void TestGalleryRoutes::emptyIndexAnswers() {
    for (const QByteArray &body : {QByteArray("{\"folderIndex\":-1}"), QByteArray("{\"folderIndex\":0}")}) {
        const HttpAnswer answer = media(body);
        QCOMPARE(answer.statusLine, QByteArray("HTTP/1.1 200 OK"));
        QCOMPARE(answer.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(answer.body, QByteArray("[]"));
    }
    const HttpAnswer image(exchange(http->port(), "GET /imageload/b.png?index=0 HTTP/1.1\r\n\r\n"));
    QVERIFY(image.statusLine.startsWith("HTTP/1.1 404"));
}

void TestGalleryRoutes::folderList() {
    publishFixture();
    const HttpAnswer answer = media("{\"folderIndex\":-1}");
    // Compared byte for byte; the keys stand in alphabetical order because QJsonObject sorts them.
    // Each folder carries its first picture: imgIndex 0, 1 and 3 are the running numbers of those
    // pictures. B counts 2 although gone.jpg is not on disk, so the count comes from the index.
    const QByteArray expected =
        "[{\"count\":1,\"imgIndex\":0,\"index\":0,\"isDirectory\":true,\"isVideo\":false,\"name\":\"Pictures("
        "1)\","
        "\"path\":\"" +
        pictures.toUtf8() +
        "/b.png\"},"
        "{\"count\":2,\"imgIndex\":1,\"index\":1,\"isDirectory\":true,\"isVideo\":false,\"name\":\"A(2)\","
        "\"path\":\"" +
        pictures.toUtf8() +
        "/A/c.jpg\"},"
        "{\"count\":2,\"imgIndex\":3,\"index\":2,\"isDirectory\":true,\"isVideo\":false,\"name\":\"B(2)\","
        "\"path\":\"" +
        pictures.toUtf8() + "/B/b.png\"}]";
    QCOMPARE(answer.body, expected);
}

void TestGalleryRoutes::picturesOfOneFolder() {
    publishFixture();
    const QJsonArray items = QJsonDocument::fromJson(media("{\"folderIndex\":1}").body).array();
    QCOMPARE(items.size(), 2);
    const QJsonObject first = items.at(0).toObject();
    QCOMPARE(first.value("name").toString(), QStringLiteral("c.jpg"));
    QCOMPARE(first.value("path").toString(), pictures + "/A/c.jpg");
    // The default true makes a missing key fail; a default of false would hide it. The -1 for
    // count below does the same.
    QCOMPARE(first.value("isDirectory").toBool(true), false);
    QCOMPARE(first.value("count").toInt(-1), 0);
    // The running number over all folders, not the place within this one: c.jpg is first in folder
    // A but has number 1, because b.png in folder 0 took 0.
    QCOMPARE(first.value("index").toInt(), 1);
    QCOMPARE(first.value("imgIndex").toInt(), 1);
    QCOMPARE(first.value("isVideo").toBool(true), false);
    QCOMPARE(items.at(1).toObject().value("index").toInt(), 2);
    // A body that is no JSON object counts as folder 0.
    const QJsonArray fallback = QJsonDocument::fromJson(media("nonsense").body).array();
    QCOMPARE(fallback.size(), 1);
    QCOMPARE(fallback.at(0).toObject().value("name").toString(), QStringLiteral("b.png"));
}

void TestGalleryRoutes::missingFolderLeavesIndexAlone() {
    publishFixture();
    // Folders 0 to 2 exist, so 5 is past the end. -2 is no second spelling of -1: it names no
    // folder and must not bring the folder list.
    QCOMPARE(media("{\"folderIndex\":5}").body, QByteArray("[]"));
    QCOMPARE(media("{\"folderIndex\":-2}").body, QByteArray("[]"));
    // A lookup with QMap's operator[] would insert an empty folder 5 and give 4 here; the list
    // asked for next would then show it to every client.
    QCOMPARE(MediaIndex::instance().folders().size(), 3);
    QCOMPARE(QJsonDocument::fromJson(media("{\"folderIndex\":-1}").body).array().size(), 3);
}

// Expected sizes are 200 wide with the shape kept. The name in the path differs from the picture's
// in several rows, since the index number alone picks the picture.
void TestGalleryRoutes::thumbnail_data() {
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QSize>("size"); // invalid: 404
    QTest::newRow("first picture") << QByteArray("/imageload/b.png?index=0") << QSize(200, 150);
    QTest::newRow("small one enlarged") << QByteArray("/imageload/c.jpg?index=1") << QSize(200, 100);
    QTest::newRow("no number counts as 0") << QByteArray("/imageload/x.png?index=abc") << QSize(200, 150);
    // 99999999999 is above the largest int, 2147483647, so the conversion fails and gives 0, as
    // for text that is no number.
    QTest::newRow("beyond int counts as 0")
        << QByteArray("/imageload/x?index=99999999999") << QSize(200, 150);
    QTest::newRow("no index counts as 0") << QByteArray("/imageload/x") << QSize(200, 150);
    // A number that fits an int but has no picture is a 404, unlike the unreadable numbers above,
    // which fall back to picture 0.
    QTest::newRow("not in the index") << QByteArray("/imageload/x?index=999999") << QSize();
    QTest::newRow("negative") << QByteArray("/imageload/x?index=-1") << QSize();
    QTest::newRow("undecodable picture") << QByteArray("/imageload/d.jpg?index=2") << QSize();
    // Number 4 is in the index but its file is missing, so the failure shows up when the file is
    // read and not at the lookup.
    QTest::newRow("deleted picture") << QByteArray("/imageload/gone.jpg?index=4") << QSize();
}

void TestGalleryRoutes::thumbnail() {
    QFETCH(QByteArray, target);
    QFETCH(QSize, size);
    publishFixture();
    const HttpAnswer answer(exchange(http->port(), "GET " + target + " HTTP/1.1\r\n\r\n"));
    // A default QSize is -1 x -1 and so invalid, which marks the rows that expect a refusal.
    if (!size.isValid()) {
        QVERIFY2(answer.statusLine.startsWith("HTTP/1.1 404"), answer.statusLine.constData());
        return;
    }
    QCOMPARE(answer.statusLine, QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(answer.header("Content-Type"), QByteArray("image/jpeg"));
    QCOMPARE(answer.header("Content-Length").toInt(), answer.body.size());
    QImage image;
    QVERIFY(image.loadFromData(answer.body, "jpg"));
    QCOMPARE(image.size(), size);
    QCOMPARE(MediaIndex::instance().medias().size(), 5);
}

void TestGalleryRoutes::changedPictureMadeAgain_data() {
    QTest::addColumn<QSize>("laterSize");
    QTest::addColumn<QSize>("laterThumbnail");
    // 50 x 50 gives a file of another length, and the test puts the old time back, so the length
    // alone has to reveal the change.
    QTest::newRow("other size, same time") << QSize(50, 50) << QSize(200, 200);
    QTest::newRow("same size, later time") << QSize(100, 50) << QSize(200, 100);
}

void TestGalleryRoutes::changedPictureMadeAgain() {
    QFETCH(QSize, laterSize);
    QFETCH(QSize, laterThumbnail);
    // The row's name goes into the file name, so the second row does not meet the first row's kept
    // thumbnail. BMP is used because its length follows from the picture's dimensions and not its
    // colour: red and blue at 100 x 50 take equally many bytes.
    const QString path = publishSingle(QStringLiteral("changed-%1.bmp").arg(QTest::currentDataTag()));
    const QByteArray get = "GET /imageload/x.bmp?index=0 HTTP/1.1\r\n\r\n";
    QImage first(100, 50, QImage::Format_RGB32);
    first.fill(Qt::red);
    QVERIFY(first.save(path, "bmp"));
    // Taken before the file is overwritten, so that it can be put back or moved on by a known
    // step.
    const QDateTime time = QFileInfo(path).lastModified();
    QImage thumbnail = thumbnailOf(HttpAnswer(exchange(http->port(), get)));
    QCOMPARE(thumbnail.size(), QSize(200, 100));
    // The middle of the 200 x 100 thumbnail. JPEG is lossy, so the red need only be above 200, not
    // exactly 255.
    QVERIFY(qRed(thumbnail.pixel(100, 50)) > 200);
    QImage later(laterSize, QImage::Format_RGB32);
    later.fill(Qt::blue);
    QVERIFY(later.save(path, "bmp"));
    QFile file(path);
    // ReadWrite opens the file without emptying it, and setFileTime() needs an open file.
    QVERIFY(file.open(QIODevice::ReadWrite));
    // With equal dimensions the time moves on by two seconds and is the only difference; with
    // other dimensions the old time is restored. Each row thus tests one sign of change by itself.
    QVERIFY(file.setFileTime(laterSize == first.size() ? time.addSecs(2) : time,
                             QFileDevice::FileModificationTime));
    file.close();
    thumbnail = thumbnailOf(HttpAnswer(exchange(http->port(), get)));
    QCOMPARE(thumbnail.size(), laterThumbnail);
    // In the second row the old and new thumbnails are both 200 x 100, so only the colour proves
    // that the picture was decoded again.
    QVERIFY(qBlue(thumbnail.pixel(laterThumbnail.width() / 2, laterThumbnail.height() / 2)) > 200);
}

void TestGalleryRoutes::keptThumbnailServedWhileBudgetIsFull() {
    const QString path = publishSingle(QStringLiteral("kept.png"));
    QImage picture(300, 300, QImage::Format_RGB32);
    picture.fill(Qt::green);
    QVERIFY(picture.save(path));
    const QByteArray get = "GET /imageload/kept.png?index=0 HTTP/1.1\r\n\r\n";
    // This request fills the cache and must come before the budget is taken: with no room and no
    // wait it would be refused.
    QCOMPARE(thumbnailOf(HttpAnswer(exchange(http->port(), get))).size(), QSize(200, 200));
    const WaitBound noWait(std::chrono::milliseconds(0));
    DecodeBudget &budget = DecodeBudget::instance();
    // Taking the whole capacity leaves no room for another share. It succeeds only while no other
    // place is held, which the next line checks.
    const DecodeBudget::Place everything = budget.take(budget.capacity(), DecodeBudget::Clock::now());
    QVERIFY(everything.isTaken());
    // The kept thumbnail needs no decode.
    QCOMPARE(thumbnailOf(HttpAnswer(exchange(http->port(), get))).size(), QSize(200, 200));
    // Another picture cannot get its share in time: a clear refusal.
    const QString other = dir.path() + "/single/other.png";
    QVERIFY(picture.save(other));
    // Number 0 now means another file while the request text stays the same, still naming
    // kept.png. The kept thumbnail must not be served for it, so the cache has to go by the
    // indexed file and not by the address asked for.
    MediaIndex::instance().publish({{0, other}}, {});
    const HttpAnswer refused(exchange(http->port(), get));
    QCOMPARE(refused.statusLine, QByteArray("HTTP/1.1 503 Service Unavailable"));
    QCOMPARE(refused.header("Retry-After"), QByteArray("5"));
    QCOMPARE(refused.body, QByteArray("503 Service Unavailable"));
}

void TestGalleryRoutes::samePictureAtOnceDecodedOnce() {
    const QString path = publishSingle(QStringLiteral("once.png"));
    QImage picture(400, 400, QImage::Format_RGB32);
    picture.fill(Qt::magenta);
    QVERIFY(picture.save(path));
    // The requests have to outlast the time the test holds the budget, so the wait bound is raised
    // well above what the steps below take.
    const WaitBound patient(std::chrono::seconds(60));
    DecodeBudget &budget = DecodeBudget::instance();
    // Held through a pointer so that reset() can free the budget in the middle of the test, once
    // all the requests are in place.
    auto everything =
        std::make_unique<DecodeBudget::Place>(budget.take(budget.capacity(), DecodeBudget::Clock::now()));
    const int requests = 8;
    std::vector<std::future<QByteArray>> answers;
    for (int i = 0; i < requests; ++i)
        answers.push_back(std::async(std::launch::async, [this] {
            // A timeout of 60000 ms matches the raised wait bound, so the client does not give up
            // before the server does.
            return exchange(http->port(), "GET /imageload/once.png?index=0 HTTP/1.1\r\n\r\n", 60000);
        }));
    // One request waits for room to decode; the others wait for its thumbnail.
    QTRY_COMPARE(budget.waiting(), 1);
    // Both counts must be reached before the budget is freed: one request in the budget and 7 in
    // the cache make up the 8. A request arriving later would just find the finished thumbnail and
    // prove nothing about waiting.
    QTRY_COMPARE(ThumbnailCache::instance().waiting(), requests - 1);
    everything.reset();
    QByteArray first;
    for (auto &answer : answers) {
        const HttpAnswer got(answer.get());
        QCOMPARE(got.statusLine, QByteArray("HTTP/1.1 200 OK"));
        if (first.isEmpty())
            first = got.body;
        // Every body equals the first byte for byte, as it must when all are answered from one
        // decode.
        QCOMPARE(got.body, first);
    }
    // thumbnailOf() expects a whole answer, so the shared body is given a status line of its own.
    QCOMPARE(thumbnailOf(HttpAnswer("HTTP/1.1 200 OK\r\n\r\n" + first)).size(), QSize(200, 200));
}

void TestGalleryRoutes::compressMedias_data() {
    // QTest calls this after initTestCase(), so the files exist and their sizes can be read from
    // disk.
    const qint64 png = QFileInfo(pictures + "/b.png").size();
    const qint64 smallPng = QFileInfo(pictures + "/B/b.png").size();
    const qint64 jpg = QFileInfo(pictures + "/A/c.jpg").size();
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QList<Entry>>("entries");
    QTest::newRow("empty list") << QByteArray("[]") << QList<Entry>();
    // A folder's pictures are stored under the folder's name. d.jpg goes in although it cannot be
    // decoded: the archive holds files, not thumbnails.
    QTest::newRow("a folder by its name")
        << QByteArray("[{\"index\":1,\"subIndex\":-1,\"isDirectory\":true}]")
        << QList<Entry>{{"A/c.jpg", jpg}, {"A/d.jpg", 13}};
    QTest::newRow("a picture by its file name")
        << QByteArray("[{\"index\":0,\"subIndex\":null,\"isDirectory\":false}]")
        << QList<Entry>{{"b.png", png}};
    QTest::newRow("absent keys: picture 0") << QByteArray("[{}]") << QList<Entry>{{"b.png", png}};
    // Pictures chosen singly lose their folder, so 0 and 3 are both stored as b.png. Neither may
    // replace the other; the differing sizes show that both files are there, in the order of the
    // list.
    QTest::newRow("alike names from two folders")
        << QByteArray("[{\"index\":0},{\"index\":3}]") << QList<Entry>{{"b.png", png}, {"b.png", smallPng}};
    // Folder 9 and picture 99 do not exist and drop out without failing the request; picture 1
    // after them is still archived.
    QTest::newRow("unknown numbers skipped")
        << QByteArray("[{\"index\":9,\"isDirectory\":true},{\"index\":99},{\"index\":1}]")
        << QList<Entry>{{"c.jpg", jpg}};
    // Folder 2 lists b.png and gone.jpg; the archive takes the one that is on disk.
    QTest::newRow("deleted picture left out")
        << QByteArray("[{\"index\":2,\"isDirectory\":true}]") << QList<Entry>{{"B/b.png", smallPng}};
}

void TestGalleryRoutes::compressMedias() {
    QFETCH(QByteArray, list);
    QFETCH(QList<Entry>, entries);
    publishFixture();
    const HttpAnswer answer(exchange(http->port(), post("/compressMedias", "{\"list\":" + list + "}")));
    QCOMPARE(answer.statusLine, QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(answer.header("Content-Type"), QByteArray("application/json"));
    const QString name = QJsonDocument::fromJson(answer.body).object().value("tempFile").toString();
    // A missing tempFile reads as an empty string and fails this match. The anchors also make sure
    // the name is a bare file name before it is joined to the .cache path.
    QVERIFY2(QRegularExpression("^[0-9a-f]{32}\\.zip$").match(name).hasMatch(), qPrintable(name));
    const QString archive = dir.path() + "/received/.cache/" + name;
    QList<Entry> found;
    QVERIFY(readEntries(archive, found));
    QCOMPARE(found, entries);
    QFile::remove(archive);
}

void TestGalleryRoutes::compressMediasFailureOffersNothing() {
    publishFixture();
    // A receive folder that is a plain file: no archive can be made below it.
    QFile blocker(dir.path() + "/blocked");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    {
        QMutexLocker lock(&Config::instance()->mutex);
        Config::instance()->filePath = dir.path() + "/blocked";
    }
    const HttpAnswer answer(exchange(http->port(), post("/compressMedias", "{\"list\":[{\"index\":0}]}")));
    {
        // The good path is restored before anything is checked, because a failing QVERIFY returns
        // at once and would leave the blocked folder to the tests that follow.
        QMutexLocker lock(&Config::instance()->mutex);
        Config::instance()->filePath = dir.path() + "/received";
    }
    QVERIFY2(answer.statusLine.startsWith("HTTP/1.1 500"), answer.statusLine.constData());
    // A failed request must not name an archive, or the client would try to fetch a file that was
    // never finished.
    QVERIFY(!answer.body.contains("tempFile"));
    // The file in the way is still a plain file: it was not replaced by a folder to make room.
    QVERIFY(QFileInfo(dir.path() + "/blocked").isFile());
}

QTEST_MAIN(TestGalleryRoutes)
#include "tst_galleryroutes.moc"
