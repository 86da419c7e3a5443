// A few answers as a real client (curl) sees them.
#include "http/httpserver.h"
#include "http/request.h"
#include "http/response.h"
#include "support/loopbackhttp.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The routes are plain functions without a context, so the paths reach them through these two
// variables. initTestCase() sets both before it makes the LoopbackHttp.
QString servedFile;
// Ends in '/', because the tests append a file name to it directly.
QString uploadFolder;

void hello(Request *, Response *response) {
    response->writeString(QStringLiteral("hello"), Response::TEXT_CONTEXT_TYPE);
}
// The request path is not looked at: any name under /file/ gets the same file, so "/file/x" needs
// no file called x.
void file(Request *, Response *response) {
    response->writeFile(servedFile);
}
// Answers with the file name taken from the upload, so a test can check the parsed name in the
// reply and the stored bytes on disk.
void upload(Request *request, Response *response) {
    response->writeString(request->readUploadBody2Stream(uploadFolder).getFileName(),
                          Response::TEXT_CONTEXT_TYPE);
}

} // namespace

// One server and one folder serve the whole run. Qt Test calls initTestCase() first, so the _data
// functions can already ask http for its port. Members are destroyed in reverse order: http goes
// before the server it was given, and the folder with the served file goes last.
class TestCurl : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void answers_data();
    void answers();
    void wholeFileIntact();
    void upload();
    void uploadFraming_data();
    void uploadFraming();

private:
    QByteArray curl(const QStringList &arguments);
    QTemporaryDir dir;
    HttpServer server;
    // A pointer, because it can only be made once the routes are in the server.
    std::unique_ptr<LoopbackHttp> http;
    // Expected bytes of the served file; the range test also takes the total size from here.
    QByteArray content;
};

// QSKIP in initTestCase() skips the whole class, so a machine without curl reports a skip and not
// a row of failures.
void TestCurl::initTestCase() {
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty())
        QSKIP("curl is not installed");
    QVERIFY(dir.isValid());
    // 5242897 bytes: the extra 17 leave a short last piece for any block size that is a larger
    // power of two.
    content.resize(5 * 1024 * 1024 + 17);
    // The shift changes the pattern every 2048 bytes: offset 0 holds 0, offset 2048 holds 1. A
    // plain counter would repeat every 256 bytes and hide a lost or doubled block. This one
    // repeats only after 512 KiB.
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i ^ (i >> 11));
    servedFile = dir.filePath(QStringLiteral("served.bin"));
    QFile out(servedFile);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(content);
    // Closing flushes the last buffered bytes before a request can read the file.
    out.close();
    uploadFolder = dir.filePath(QStringLiteral("up")) + QLatin1Char('/');
    QVERIFY(QDir().mkpath(uploadFolder));
    server.addPath(QStringLiteral("/hello"), hello);
    server.addPath(QStringLiteral("/file/*"), file);
    // The "::" is needed: inside this class a bare upload would name the test method, not the
    // route function.
    server.addPath(QStringLiteral("/uploadFile"), QStringLiteral("POST"), ::upload);
    http = std::make_unique<LoopbackHttp>(server);
}

// Returns standard output only. curl's own limit of 20 seconds is below the 30 seconds waited
// here, so normally curl gives up first. If it cannot start or finish, the text returned matches
// no expected output and shows up in the failure message.
QByteArray TestCurl::curl(const QStringList &arguments) {
    QProcess process;
    process.start(QStringLiteral("curl"),
                  QStringList{QStringLiteral("-s"), QStringLiteral("--max-time"), QStringLiteral("20")} +
                      arguments);
    if (!process.waitForFinished(30000))
        return QByteArray("curl did not finish");
    return process.readAllStandardOutput();
}

void TestCurl::answers_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("output");
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(http->port());
    // size_download counts body bytes: 5 for "hello", 13 for "404 Not Found", 22 for "405 Method
    // Not Allowed".
    const QString code = QStringLiteral("%{http_code} %{content_type} %{size_download}");
    // The body goes to the same output, so a blank in front of the -w text keeps the two apart.
    QTest::newRow("hello") << QStringList{QStringLiteral("-w"), QStringLiteral(" ") + code, base + "/hello"}
                           << QByteArray("hello 200 text/plain; charset=UTF-8 5");
    QTest::newRow("not found") << QStringList{QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                              QStringLiteral("-w"), code, base + "/none"}
                               << QByteArray("404 text/plain; charset=UTF-8 13");
    // Without data curl sends GET, and the route takes POST only.
    QTest::newRow("wrong method") << QStringList{QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                                 QStringLiteral("-w"), code, base + "/uploadFile"}
                                  << QByteArray("405 text/plain; charset=UTF-8 22");
    // Both ends of a range count, so 100-199 is 100 bytes. The empty output marks this row for
    // answers(), which checks parts of the header dump instead of the full text.
    QTest::newRow("range") << QStringList{QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                          QStringLiteral("-r"), QStringLiteral("100-199"),
                                          QStringLiteral("-w"), code + QStringLiteral(" %{header_json}"),
                                          base + "/file/x"}
                           << QByteArray();
    // The start lies beyond the 5242897 bytes of the file, so there is nothing to send.
    QTest::newRow("range past end") << QStringList{QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                                   QStringLiteral("-r"), QStringLiteral("99999999-"),
                                                   QStringLiteral("-w"), code,
                                                   base + "/file/x"}
                                    << QByteArray("416 text/plain; charset=UTF-8 0");
}

void TestCurl::answers() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, output);
    const QByteArray got = curl(arguments);
    // Empty means "range row" here, so a row that really expects no output cannot be added without
    // another marker.
    if (output.isEmpty()) {
        // The range row: status, size and the Content-Range that curl parsed.
        QVERIFY2(got.startsWith("206 application/octet-stream 100 "), got.constData());
        QVERIFY2(got.contains(QByteArray("bytes 100-199/") + QByteArray::number(content.size())),
                 got.constData());
    } else {
        QCOMPARE(got, output);
    }
}

void TestCurl::wholeFileIntact() {
    const QByteArray got = curl({QStringLiteral("http://127.0.0.1:%1/file/x").arg(http->port())});
    // Sizes first: a cut transfer then fails with both numbers.
    QCOMPARE(got.size(), content.size());
    QVERIFY(got == content);
}

void TestCurl::upload() {
    // The blank in the name checks that it survives the form header. The source lies in dir and
    // the stored copy in its "up" folder, so they cannot be the same file.
    const QString source = dir.filePath(QStringLiteral("report 1.txt"));
    QFile out(source);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write("uploaded by curl\n");
    out.close();
    const QByteArray got = curl({QStringLiteral("-F"), QStringLiteral("file=@") + source,
                                 QStringLiteral("http://127.0.0.1:%1/uploadFile").arg(http->port())});
    QCOMPARE(got, QByteArray("report 1.txt"));
    QFile stored(uploadFolder + QStringLiteral("report 1.txt"));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), QByteArray("uploaded by curl\n"));
}

void TestCurl::uploadFraming_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<bool>("stored");
    // This header makes curl send the body in chunks, without a Content-Length.
    const QStringList chunked{QStringLiteral("-H"), QStringLiteral("Transfer-Encoding: chunked")};
    // The output is the answer's body followed by the -w status, hence 501 twice.
    QTest::newRow("chunked") << chunked << QByteArray("streamed\n") << QByteArray("501 Not Implemented 501")
                             << false;
    QTest::newRow("empty file") << QStringList() << QByteArray() << QByteArray("framing.txt 200") << true;
    // The file's own CR LF stands right before the CR LF that introduces the closing boundary.
    // Only the second may be removed.
    QTest::newRow("file ending in CR LF")
        << QStringList() << QByteArray("line\r\n") << QByteArray("framing.txt 200") << true;
}

void TestCurl::uploadFraming() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, output);
    QFETCH(bool, stored);
    // Clears what upload() and earlier rows stored, so the listing below shows this row alone.
    QDir(uploadFolder).removeRecursively();
    QVERIFY(QDir().mkpath(uploadFolder));
    const QString source = dir.filePath(QStringLiteral("framing.txt"));
    QFile out(source);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(data);
    out.close();
    const QByteArray got =
        curl(arguments + QStringList{QStringLiteral("-w"), QStringLiteral(" %{http_code}"),
                                     QStringLiteral("-F"), QStringLiteral("file=@") + source,
                                     QStringLiteral("http://127.0.0.1:%1/uploadFile").arg(http->port())});
    QCOMPARE(got, output);
    const QStringList files = QDir(uploadFolder).entryList(QDir::Files);
    // A refused upload must leave no file behind, not even an empty or partial one.
    if (!stored) {
        QCOMPARE(files, QStringList());
        return;
    }
    QFile file(uploadFolder + QStringLiteral("framing.txt"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), data);
}

QTEST_GUILESS_MAIN(TestCurl)
#include "tst_curl.moc"
