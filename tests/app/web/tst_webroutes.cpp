// The routes of the web service over real HTTP: the probe, the file browser,
// downloads with ranges and their safe headers, archives and their one
// download, uploads to the desktop, the relay's refusals and the static files.
#include "app/web/archivefolder.h"
#include "core/lfile.h"
#include "support/hostilenames.h"
#include "webfixture.h"

#include <QDateTime>
#include <QJsonArray>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

using namespace WebFixture;

namespace {

// Builds a form body with a single file part and the fixed boundary B, so data must not contain a
// line that starts with --B. The file name goes in unescaped, which lets uploadNames send
// backslashes and climbing paths exactly as given. A sender that names the boundary must use
// boundary=B.
QByteArray multipart(const QByteArray &fileName, const QByteArray &data) {
    return "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + fileName +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n--B--\r\n";
}

// With isBack set, the request asks for the parent of path instead of path itself, as the rows of
// listingUpAndRoot_data show.
QByteArray filesBody(const QString &path, bool isBack = false) {
    return QJsonDocument(QJsonObject{{"path", path}, {"isBack", isBack}}).toJson(QJsonDocument::Compact);
}

// Keeps the order of the rows, so a comparison with an expected list also checks the sorting.
QStringList names(const QJsonArray &list) {
    QStringList out;
    for (const QJsonValue &row : list)
        out << row.toObject().value("name").toString();
    return out;
}

// Creates missing parent folders and replaces an earlier file of the same name. A failed open
// marks the test as failed but returns from this helper alone, so the caller still runs on.
void writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A file that cannot be opened reads as empty, just like an empty file. A test that expects empty
// content therefore has to check separately that the file exists, as uploadKeepsEarlierFiles does.
QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Entry names of an archive, read by Python's zipfile.
QStringList zipNames(const QString &archive) {
    QProcess python;
    python.start("python3",
                 {"-c",
                  "import sys,zipfile;print('\\n'.join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))",
                  archive});
    // The marker can equal no expected list, so an archive that Python cannot read is not mistaken
    // for one without entries, which gives an empty list.
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return {"<unreadable>"};
    // For an archive without entries Python still prints one line break; skipping empty parts
    // turns that into an empty list.
    return QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

} // namespace

// Runs requests against a Service that init builds anew for every test function and data row and
// cleanup destroys again. The two temporary folders and the settings last for the whole run, so
// files left by one test are still there for the next. Tests that count files in the upload or
// archive folder therefore depend on that folder being emptied first.
class TestWebRoutes : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void hello();
    void wrongMethod_data();
    void wrongMethod();
    void listingSortAndFirstRow();
    void listingUpAndRoot_data();
    void listingUpAndRoot();
    void downloadRanges_data();
    void downloadRanges();
    void downloadOnlyRegularFiles();
    void downloadHeaders_data();
    void downloadHeaders();
    void compressAndDownloadOnce();
    void compressFailures_data();
    void compressFailures();
    void archiveThatCannotBeWrittenIs500();
    void downloadNames_data();
    void downloadNames();
    void staleArchivesAreRemoved();
    void uploadNames_data();
    void uploadNames();
    void uploadKeepsEarlierFiles();
    void uploadCutShort();
    void relayRefusals_data();
    void relayRefusals();
    void staticFiles_data();
    void staticFiles();

private:
    // Read from the current settings at each call. The result ends in a slash so that callers can
    // append a file name directly, and the configured filePath has to end in one too, since the
    // folder name is simply joined on.
    QString uploadFolder() const {
        return Config::instance()->snapshot().filePath + QStringLiteral("网页收到的文件/");
    }
    // A complete header line with its line break, so that further header lines can be appended to
    // it.
    QByteArray token() const { return "token: " + approved.toUtf8() + "\r\n"; }
    QTemporaryDir home;
    QTemporaryDir tree;
    QString approved;
    // Being new for each data row, it also starts its request counter afresh, which uploadCutShort
    // relies on when it waits for a count of 1.
    std::unique_ptr<Service> service;
};

// Qt Test calls this once before the first init, so the settings are in place and the web service
// is switched on before a Service is built.
void TestWebRoutes::initTestCase() {
    QVERIFY(home.isValid() && tree.isValid());
    initSettings(home);
    setOpenWebService(true);
}

// Qt Test calls init and cleanup around each data row, not just around each test function, so no
// connection or counter carries over from row to row.
void TestWebRoutes::init() {
    service = std::make_unique<Service>();
}

// Also called after a failed check, so the service is gone before the next init replaces it.
void TestWebRoutes::cleanup() {
    service.reset();
}

void TestWebRoutes::hello() {
    const HttpAnswer answer = service->ask(get("/hello"));
    QCOMPARE(answer.statusLine, QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(answer.header("Content-Type"), QByteArray("text/plain; charset=UTF-8"));
    QCOMPARE(answer.body, QByteArray("ok"));
}

// These routes expect a POST; the test sends each a GET and wants a refusal by method, not a 404.
void TestWebRoutes::wrongMethod_data() {
    QTest::addColumn<QByteArray>("path");
    for (const char *path :
         {"/checkPass", "/compressMedias", "/compressFiles", "/uploadFile", "/chatUploadFile", "/media"})
        QTest::newRow(path) << QByteArray(path);
}

void TestWebRoutes::wrongMethod() {
    QFETCH(QByteArray, path);
    const HttpAnswer answer = service->ask(get(path));
    QCOMPARE(answer.statusLine, QByteArray("HTTP/1.1 405 Method Not Allowed"));
    // The policy header is expected on a refusal as well as on the served files of
    // downloadHeaders.
    QCOMPARE(answer.header("Referrer-Policy"), QByteArray("no-referrer"));
}

// Checks the fields of a listing on a folder with two folders and two files, whose names mix upper
// and lower case.
void TestWebRoutes::listingSortAndFirstRow() {
    const QString folder = tree.filePath("sorted");
    QDir().mkpath(folder + "/b");
    QDir().mkpath(folder + "/A");
    writeFile(folder + "/c.txt", "ccc");
    writeFile(folder + "/B.txt", "");
    const QJsonObject answer = json(service->ask(post("/files", filesBody(folder))).body);
    QCOMPARE(answer.value("path").toString(), folder);
    const QJsonArray list = answer.value("list").toArray();
    // Folders come before files whatever their names: by character code B.txt (B is 66) would
    // stand before b (98), yet the folder b is listed first. The row "..." precedes them all.
    QCOMPARE(names(list), (QStringList{"...", "A", "b", "B.txt", "c.txt"}));
    const QJsonObject up = list.at(0).toObject();
    // The first row carries the number 0 as its time, where a file row carries formatted text.
    QCOMPARE(up.value("time"), QJsonValue(0));
    // The path of the "..." row is the listed folder itself, not its parent. Going up is asked for
    // with isBack instead.
    QCOMPARE(up.value("path").toString(), folder);
    QCOMPARE(up.value("isDirectory"), QJsonValue(true));
    const QJsonObject file = list.at(4).toObject();
    // QJsonObject returns its keys sorted, so this compares the set of fields and not their order
    // in the answer.
    QCOMPARE(file.keys(), (QStringList{"isDirectory", "isFile", "length", "name", "path", "time"}));
    QCOMPARE(file.value("length").toInt(), 3);
    QCOMPARE(file.value("isFile"), QJsonValue(true));
    QCOMPARE(file.value("path").toString(), folder + "/c.txt");
    QCOMPARE(file.value("time").toString(),
             QFileInfo(folder + "/c.txt").lastModified().toString("yyyy-MM-dd HH:mm:ss"));
    // A folder reports length 0, not the size of its directory entry on disk.
    QCOMPARE(list.at(1).toObject().value("length").toInt(), 0);
}

// Here path is what the answer should report and listed is the folder on disk whose entries should
// appear. An empty listed means that nothing but the "..." row is expected.
void TestWebRoutes::listingUpAndRoot_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("listed");
    const QString sub = tree.filePath("up/sub");
    QDir().mkpath(sub);
    QTest::newRow("root") << filesBody("/") << "/"
                          << "/";
    // The root has no parent, so going back from it stays at the root.
    QTest::newRow("back from the root") << filesBody("/", true) << "/"
                                        << "/";
    QTest::newRow("back from a top folder") << filesBody("/tmp", true) << "/"
                                            << "/";
    QTest::newRow("back one level") << filesBody(sub, true) << tree.filePath("up") << tree.filePath("up");
    // A missing folder is no error: the path comes back unchanged with a list that holds the "..."
    // row alone.
    QTest::newRow("missing folder") << filesBody("/no/such/folder") << "/no/such/folder" << QString();
    // The body is valid JSON but an array, so it has no path. The answer then reports an empty
    // path and lists the working directory of the process.
    QTest::newRow("no json") << QByteArray("[1,2]") << "" << QDir::currentPath();
}

void TestWebRoutes::listingUpAndRoot() {
    QFETCH(QByteArray, body);
    QFETCH(QString, path);
    QFETCH(QString, listed);
    const QJsonObject answer = json(service->ask(post("/files", body)).body);
    QCOMPARE(answer.value("path").toString(), path);
    QStringList expected{"..."};
    if (!listed.isEmpty()) {
        // Read from disk after the request, so the folder must not change in between. Hidden
        // entries are left out because the filter does not ask for them.
        QStringList entries = QDir(listed).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        // Sorts again with the service's rule, folders first and then a case-sensitive comparison
        // by character code, because entryList has its own default order. QFileInfo follows links,
        // so a link to a folder sorts among the folders.
        std::sort(entries.begin(), entries.end(), [&](const QString &a, const QString &b) {
            const bool da = QFileInfo(listed + "/" + a).isDir(), db = QFileInfo(listed + "/" + b).isDir();
            return da != db ? da : QString::compare(a, b) < 0;
        });
        expected += entries;
    }
    QCOMPARE(names(answer.value("list").toArray()), expected);
}

// An empty range sends no Range header and should give a plain 200 without Content-Range; the
// other rows ask for parts of the same 1000 bytes.
void TestWebRoutes::downloadRanges_data() {
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("contentRange");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("length");
    QTest::newRow("whole") << QByteArray() << QByteArray("200 OK") << QByteArray() << 0 << 1000;
    // Both ends of a range are inclusive, so 0-99 is 100 bytes, and the last byte of the file is
    // number 999.
    QTest::newRow("first hundred") << QByteArray("bytes=0-99") << QByteArray("206 Partial Content")
                                   << QByteArray("bytes 0-99/1000") << 0 << 100;
    QTest::newRow("from 100") << QByteArray("bytes=100-") << QByteArray("206 Partial Content")
                              << QByteArray("bytes 100-999/1000") << 100 << 900;
    // An end beyond the file is cut to the last byte. The answer is still a 206, although it holds
    // the whole file.
    QTest::newRow("past the end") << QByteArray("bytes=0-5000") << QByteArray("206 Partial Content")
                                  << QByteArray("bytes 0-999/1000") << 0 << 1000;
}

void TestWebRoutes::downloadRanges() {
    QFETCH(QByteArray, range);
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, contentRange);
    QFETCH(int, first);
    QFETCH(int, length);
    QByteArray data(1000, Qt::Uninitialized);
    // As 13 is odd, the bytes repeat only after 256 positions, so a part that starts at the wrong
    // place shows up. Byte 100, for example, is 1300 mod 256 = 20, while byte 0 is 0.
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 13);
    const QString path = tree.filePath("range.bin");
    writeFile(path, data);
    const QByteArray headers = range.isEmpty() ? QByteArray() : "Range: " + range + "\r\n";
    const HttpAnswer answer =
        service->ask(get("/file/range.bin?path=" + QUrl::toPercentEncoding(path) + "&token=x", headers));
    QCOMPARE(answer.statusLine, "HTTP/1.1 " + status);
    QCOMPARE(answer.header("Content-Range"), contentRange);
    QCOMPARE(answer.body, data.mid(first, length));
}

// Four paths that name no regular file should all give 404: a FIFO, a folder, a missing file and
// an empty path. Opening a FIFO for reading normally blocks until somebody writes to it, so a
// route that just opened the path would hang instead of answering.
void TestWebRoutes::downloadOnlyRegularFiles() {
    const QString fifo = tree.filePath("pipe");
    // mkfifo fails if the path already exists, so this name must stay unused by other tests that
    // share the tree folder.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    for (const QString &path : {fifo, tree.path(), tree.filePath("missing.txt"), QString()}) {
        const HttpAnswer answer = service->ask(get("/file/x?path=" + QUrl::toPercentEncoding(path)), 5000);
        QCOMPARE(answer.statusLine, QByteArray("HTTP/1.1 404 Not Found"));
    }
}

// Sandboxed names are those a browser could show as an active document in the site's own origin.
// The pictures, the video and the PDF are expected without the two extra headers.
void TestWebRoutes::downloadHeaders_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("sandboxed");
    QTest::newRow("html") << "page.html" << true;
    QTest::newRow("htm") << "page.htm" << true;
    QTest::newRow("xhtml") << "page.xhtml" << true;
    QTest::newRow("svg") << "drawing.svg" << true;
    QTest::newRow("xml") << "data.xml" << true;
    // Without an extension there is nothing to tell the type by, so the file is treated like the
    // active ones.
    QTest::newRow("no extension") << "README" << true;
    QTest::newRow("jpeg") << "photo.jpg" << false;
    QTest::newRow("png") << "photo.png" << false;
    QTest::newRow("video") << "clip.mp4" << false;
    QTest::newRow("pdf") << "paper.pdf" << false;
}

void TestWebRoutes::downloadHeaders() {
    QFETCH(QString, name);
    QFETCH(bool, sandboxed);
    const QString path = tree.filePath(name);
    // Every row stores the same HTML, even under photo.jpg, so a difference in the headers comes
    // from the name and not from the content.
    writeFile(path, "<html><script>alert(localStorage.token)</script></html>");
    const HttpAnswer answer =
        service->ask(get("/file/" + name.toUtf8() + "?path=" + QUrl::toPercentEncoding(path)));
    QCOMPARE(answer.statusLine, QByteArray("HTTP/1.1 200 OK"));
    // A bare sandbox policy makes the browser give the document an origin of its own and run no
    // scripts, so a stored page cannot read the web client's localStorage. nosniff stops the
    // browser from guessing another type than the one declared.
    QCOMPARE(answer.header("Content-Security-Policy"), sandboxed ? QByteArray("sandbox") : QByteArray());
    QCOMPARE(answer.header("X-Content-Type-Options"), sandboxed ? QByteArray("nosniff") : QByteArray());
    // The URL holds the file's path in its query; with no-referrer the browser does not pass that
    // URL on to pages linked from the document.
    QCOMPARE(answer.header("Referrer-Policy"), QByteArray("no-referrer"));
}

// Follows an archive through its life: /compressFiles packs the listed paths and returns a name,
// /downloadZipFile sends the file of that name once, and after that both the name and the file are
// gone.
void TestWebRoutes::compressAndDownloadOnce() {
    const QString d = tree.filePath("zipme");
    writeFile(d + "/x.txt", "x");
    writeFile(d + "/sub/a.txt", "a");
    writeFile(d + "/sub/deeper/b.txt", "b");
    const QByteArray body = QJsonDocument(QJsonObject{{"list", QJsonArray{d + "/x.txt", d + "/sub"}}})
                                .toJson(QJsonDocument::Compact);
    const HttpAnswer packed = service->ask(post("/compressFiles", body));
    QCOMPARE(packed.header("Content-Type"), QByteArray("application/json"));
    const QString name = json(packed.body).value("tempFile").toString();
    // The returned value must be a bare archive name, as the download route takes nothing else; on
    // failure the whole answer is printed.
    QVERIFY2(ArchiveFolder::isArchiveName(name), packed.body.constData());

    const HttpAnswer first = service->ask(get("/downloadZipFile?tempFile=" + name.toUtf8()));
    QCOMPARE(first.statusLine, QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(first.header("Content-Type"), QByteArray("application/zip"));
    // The name is given twice, plain and in the UTF-8 form. It holds only ASCII characters, so
    // neither form needs escaping.
    QCOMPARE(first.header("Content-Disposition"),
             "attachment; filename=\"" + name.toUtf8() + "\"; filename*=UTF-8''" + name.toUtf8());
    const QString saved = tree.filePath("saved.zip");
    writeFile(saved, first.body);
    // Names are relative to the folder that holds the listed paths, so d/sub/a.txt becomes
    // sub/a.txt. The folders themselves get no entries.
    QCOMPARE(zipNames(saved), (QStringList{"sub/a.txt", "sub/deeper/b.txt", "x.txt"}));
    // Sent once, then gone.
    QCOMPARE(status(service->ask(get("/downloadZipFile?tempFile=" + name.toUtf8()))), 404);
    // Expects a completely empty archive folder, so tests that put files there have to remove them
    // again.
    QCOMPARE(QDir(ArchiveFolder::path()).entryList(QDir::Files), QStringList());

    // An empty list gives an archive without entries.
    const QString empty =
        json(service->ask(post("/compressFiles", "{\"list\":[]}")).body).value("tempFile").toString();
    // Opening for writing truncates, so nothing of the larger first archive is left behind in
    // saved.zip.
    writeFile(saved, service->ask(get("/downloadZipFile?tempFile=" + empty.toUtf8())).body);
    QCOMPARE(zipNames(saved), QStringList());
}

void TestWebRoutes::compressFailures_data() {
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QByteArray>("text");
    const QString fifo = tree.filePath("zipfifo");
    ::mkfifo(QFile::encodeName(fifo).constData(), 0644);
    writeFile(tree.filePath("one.txt"), "1");
    // The first path is good, so the failure comes after packing may have begun. The folder check
    // in compressFailures then shows that no partial archive stays behind.
    QTest::newRow("second path missing") << QStringList{tree.filePath("one.txt"), tree.filePath("nope")}
                                         << QStringLiteral("路径不存在").toUtf8();
    // fromStringList sends this as an empty JSON string, which is answered like a path that does
    // not exist.
    QTest::newRow("not a string") << QStringList{QString()} << QStringLiteral("路径不存在").toUtf8();
    QTest::newRow("fifo") << QStringList{fifo} << QStringLiteral("不支持的文件类型").toUtf8();
}

void TestWebRoutes::compressFailures() {
    QFETCH(QStringList, paths);
    QFETCH(QByteArray, text);
    const QByteArray body = QJsonDocument(QJsonObject{{"list", QJsonArray::fromStringList(paths)}})
                                .toJson(QJsonDocument::Compact);
    const HttpAnswer answer = service->ask(post("/compressFiles", body));
    QCOMPARE(answer.statusLine, QByteArray("HTTP/1.1 500 error"));
    QCOMPARE(answer.header("Content-Type"), QByteArray("text/plain; charset=UTF-8"));
    QCOMPARE(answer.body, text);
    // A failed request must leave no file in the archive folder.
    QCOMPARE(QDir(ArchiveFolder::path()).entryList(QDir::Files), QStringList());
}

void TestWebRoutes::archiveThatCannotBeWrittenIs500() {
    // The archive folder has become a file: no archive can be made there.
    QVERIFY(QDir(ArchiveFolder::path()).removeRecursively());
    writeFile(ArchiveFolder::path(), "in the way");
    const HttpAnswer answer = service->ask(post("/compressFiles", "{\"list\":[]}"));
    QCOMPARE(answer.statusLine, QByteArray("HTTP/1.1 500 error"));
    // Without an archive there must be no name in the answer that a client could try to download.
    QVERIFY(answer.body.indexOf("tempFile") < 0);
    // Later tests need the folder, so the file is removed and the folder made again before this
    // test ends.
    QVERIFY(QFile::remove(ArchiveFolder::path()));
    QVERIFY(QDir().mkpath(ArchiveFolder::path()));
}

// None of these names may be sent or deleted. The last three exist as files in the archive folder
// while the request runs, so their 404 comes from the check of the name and not from a missing
// file.
void TestWebRoutes::downloadNames_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("climbing") << "../x";
    QTest::newRow("empty") << "";
    QTest::newRow("dot dot") << "..";
    QTest::newRow("other file of the folder") << "notes.txt";
    // The right length and ending, but archive names use lower-case hex digits.
    QTest::newRow("upper-case hex") << "0123456789ABCDEF0123456789ABCDEF.zip";
    QTest::newRow("claimed one") << "sending-0123456789abcdef0123456789abcdef.zip";
}

void TestWebRoutes::downloadNames() {
    QFETCH(QString, name);
    writeFile(tree.filePath("x"), "outside");
    for (const QString &file :
         {QStringLiteral("notes.txt"), QStringLiteral("0123456789ABCDEF0123456789ABCDEF.zip"),
          QStringLiteral("sending-0123456789abcdef0123456789abcdef.zip")})
        writeFile(ArchiveFolder::pathOf(file), "kept");
    QCOMPARE(status(service->ask(get("/downloadZipFile?tempFile=" + QUrl::toPercentEncoding(name)))), 404);
    QCOMPARE(readFile(tree.filePath("x")), QByteArray("outside"));
    // A download removes its archive, so the count of three shows that no file was taken for one.
    QCOMPARE(QDir(ArchiveFolder::path()).entryList(QDir::Files).size(), 3);
    // Leaves the folder empty, as other tests expect to find it.
    for (const QString &file : QDir(ArchiveFolder::path()).entryList(QDir::Files))
        QFile::remove(ArchiveFolder::pathOf(file));
}

// Age and name must both match before a file is removed: of the two files dated two days back, the
// one with an archive name goes and keep.txt stays. The archive with the current time stays as
// well.
void TestWebRoutes::staleArchivesAreRemoved() {
    const QString old = ArchiveFolder::pathOf("00000000000000000000000000000001.zip");
    const QString fresh = ArchiveFolder::pathOf("00000000000000000000000000000002.zip");
    const QString other = ArchiveFolder::pathOf("keep.txt");
    for (const QString &path : {old, fresh, other}) {
        writeFile(path, "z");
        QFile file(path);
        // setFileTime works only on an open file.
        QVERIFY(file.open(QIODevice::ReadWrite));
        if (path != fresh)
            file.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime);
    }
    // Making any archive triggers the removal; the answer itself does not matter here.
    service->ask(post("/compressFiles", "{\"list\":[]}"));
    QVERIFY(!QFile::exists(old));
    QVERIFY(QFile::exists(fresh));
    QVERIFY(QFile::exists(other));
    // Also removes the archive that the request above has just made.
    for (const QString &file : QDir(ArchiveFolder::path()).entryList(QDir::Files))
        QFile::remove(ArchiveFolder::pathOf(file));
}

void TestWebRoutes::uploadNames_data() {
    QTest::addColumn<QString>("name");
    for (const QString &name : HostileNames::climbing())
        QTest::newRow(qPrintable("hostile " + name.left(20))) << name;
    QTest::newRow("empty") << QString();
    QTest::newRow("chinese") << QStringLiteral("中文.txt");
    // After C++ escaping the name is ..\..\x.txt, with single backslashes.
    QTest::newRow("backslashes") << "..\\..\\x.txt";
}

// Whatever the name, the upload succeeds and leaves exactly one file in the upload folder. The
// name it is stored under may differ from the one sent, so the later checks use the name found on
// disk.
void TestWebRoutes::uploadNames() {
    QFETCH(QString, name);
    QDir(uploadFolder()).removeRecursively();
    // The spies are attached before the request, since the signals can come while it is still
    // being answered.
    QSignalSpy started(&window(), &QuillmarWindowSignals::sigRecviceFile);
    QSignalSpy ended(&window(), &QuillmarWindowSignals::sigRecviceFileSuccess);
    const QByteArray data = "hostile bytes";
    const HttpAnswer answer =
        service->ask(post("/uploadFile", multipart(name.toUtf8(), data),
                          token() + "Content-Type: multipart/form-data; boundary=B\r\n"));
    QCOMPARE(answer.statusLine, QByteArray("HTTP/1.1 200 OK"));
    // The 13 bytes of data appear as 13.0B, whereas an empty upload is reported as 0B in
    // uploadKeepsEarlierFiles.
    QCOMPARE(answer.body, QStringLiteral("文件上传成功，大小: 13.0B").toUtf8());
    // Hidden files are counted too, so a name that starts with a dot or a leftover temporary file
    // cannot go unnoticed.
    const QStringList stored = QDir(uploadFolder()).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(stored.size(), 1);
    QCOMPARE(readFile(uploadFolder() + stored.first()), data);
    // chopped(1) drops the slash at the end of the folder. The stored file must be the one path
    // that comes back.
    QCOMPARE(HostileNames::escapes(uploadFolder().chopped(1), data),
             QStringList{uploadFolder() + stored.first()});
    if (name == QStringLiteral("中文.txt"))
        QCOMPARE(stored.first(), name);
    // The answer can arrive before the signal is delivered, so this runs the event loop until the
    // end is reported. The start comes earlier and can then be checked directly.
    QTRY_COMPARE(ended.count(), 1);
    QCOMPARE(started.count(), 1);
    // The arguments are read by position: 2 is the stored name, 3 the label of the sending device
    // and 4 the size in bytes. Changing the parameters of the signal means changing these numbers.
    QCOMPARE(started.at(0).at(2).toString(), stored.first());
    QCOMPARE(started.at(0).at(3).toString(), QStringLiteral("网页设备"));
    QCOMPARE(started.at(0).at(4).toLongLong(), qint64(data.size()));
    QCOMPARE(started.at(0).at(5).toBool(), true);
    QCOMPARE(started.at(0).at(7).toBool(), true);
    // Here argument 2 is the full path, unlike the bare name in the start signal.
    QCOMPARE(ended.at(0).at(2).toString(), uploadFolder() + stored.first());
}

// A second upload of same.txt is stored as same(1).txt and leaves the first as it was. Its content
// is empty, which also covers an upload of 0 bytes.
void TestWebRoutes::uploadKeepsEarlierFiles() {
    QDir(uploadFolder()).removeRecursively();
    QCOMPARE(service->ask(post("/uploadFile", multipart("same.txt", "first"))).statusLine,
             QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(service->ask(post("/uploadFile", multipart("same.txt", ""))).body,
             QStringLiteral("文件上传成功，大小: 0B").toUtf8());
    QCOMPARE(readFile(uploadFolder() + "same.txt"), QByteArray("first"));
    // Needed before the next check, because readFile returns empty for a missing file too.
    QVERIFY(QFileInfo(uploadFolder() + "same(1).txt").isFile());
    QCOMPARE(readFile(uploadFolder() + "same(1).txt"), QByteArray());
}

void TestWebRoutes::uploadCutShort() {
    QDir(uploadFolder()).removeRecursively();
    QSignalSpy started(&window(), &QuillmarWindowSignals::sigRecviceFile);
    RawConnection connection(service->http->port());
    const QByteArray full = multipart("cut.bin", QByteArray(100000, 'c'));
    // Content-Length announces the full body of over 100000 bytes but just 5000 are sent, so the
    // service is still waiting for data when the connection ends.
    connection.send("POST /uploadFile HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                    QByteArray::number(full.size()) + "\r\n\r\n" + full.left(5000));
    // The browser is killed mid-body.
    ::shutdown(connection.descriptor(), SHUT_RDWR);
    // Waits until the service is done with the broken request; looking at the folder earlier could
    // catch it before cleaning up.
    QTRY_COMPARE(service->http->served(), 1);
    QCOMPARE(QDir(uploadFolder()).entryList(QDir::Files | QDir::Hidden), QStringList());
    // That a signal does not come cannot be waited for, so the event loop runs for 50 ms to let a
    // queued one arrive before the count is taken.
    QTest::qWait(50);
    QCOMPARE(started.count(), 0);
}

// A missing and an empty address get the same text, that the chosen device does not exist or is
// not online. An address that is given but not connected gets the text for a failed upload.
void TestWebRoutes::relayRefusals_data() {
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("no address") << QByteArray("/chatUploadFile")
                                << QStringLiteral("所选设备不存在或者不在线").toUtf8();
    QTest::newRow("empty address") << QByteArray("/chatUploadFile?address=")
                                   << QStringLiteral("所选设备不存在或者不在线").toUtf8();
    QTest::newRow("not online") << QByteArray("/chatUploadFile?address=10.0.0.9:5856")
                                << QStringLiteral("文件上传失败").toUtf8();
}

void TestWebRoutes::relayRefusals() {
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, text);
    const HttpAnswer answer = service->ask(post(target, multipart("r.txt", "relay")));
    QCOMPARE(answer.statusLine, QByteArray("HTTP/1.1 500 error"));
    QCOMPARE(answer.body, text);
}

// Refused targets leave the type empty, because staticFiles compares it for 200 answers only.
void TestWebRoutes::staticFiles_data() {
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QByteArray>("type");
    QTest::newRow("script") << QByteArray("/js/routes_test.js") << 200
                            << QByteArray("application/javascript");
    QTest::newRow("drawable") << QByteArray("/drawable?name=routes_test") << 200 << QByteArray("image/png");
    QTest::newRow("page") << QByteArray("/") << 200 << QByteArray("text/html");
    // A path that ends in a slash gives the page, but /css/ below gives 404, as it lies in one of
    // the static folders.
    QTest::newRow("page for any folder path") << QByteArray("/a/") << 200 << QByteArray("text/html");
    QTest::newRow("favicon") << QByteArray("/favicon.ico") << 200 << QByteArray("image/png");
    QTest::newRow("style sheet") << QByteArray("/css/quillmar.css") << 200 << QByteArray("text/css");
    QTest::newRow("drawable without name") << QByteArray("/drawable") << 404 << QByteArray();
    // A name that leads out of the drawable folder is refused.
    QTest::newRow("drawable climbing")
        << QByteArray("/drawable?name=../js/routes_test") << 404 << QByteArray();
    // The static folder has to be the first part of the path; /js/routes_test.js itself is served
    // above.
    QTest::newRow("script below another folder") << QByteArray("/a/js/routes_test.js") << 404 << QByteArray();
    QTest::newRow("not on disk") << QByteArray("/css/") << 404 << QByteArray();
    QTest::newRow("missing script") << QByteArray("/js/none.js") << 404 << QByteArray();
}

void TestWebRoutes::staticFiles() {
    QFETCH(QByteArray, target);
    QFETCH(int, expected);
    QFETCH(QByteArray, type);
    const HttpAnswer answer = service->ask(get(target));
    QCOMPARE(status(answer), expected);
    if (expected == 200) {
        QCOMPARE(answer.header("Content-Type"), type);
        QVERIFY(!answer.body.isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestWebRoutes)
#include "tst_webroutes.moc"
