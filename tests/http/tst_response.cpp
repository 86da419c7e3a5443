// Answers as a client sees them on the wire: exact heads, file answers with
// ranges, 416, what is not a regular file, content types, header injection
// and the WebSocket handshake answer.
#include "http/contenttypes.h"
#include "http/httpserver.h"
#include "http/request.h"
#include "http/response.h"
#include "support/loopbackhttp.h"

#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

namespace {

// Has no mutex, so a test must set it before it sends the request and leave it alone until the
// answer is there.
QString servedPath; // the file handler serves this path

void fileHandler(Request *, Response *response) {
    response->writeFile(servedPath);
}

// Hands over a QFile that has not been opened. The file is local, so writeFile must be done with
// it when it returns.
void qfileHandler(Request *, Response *response) {
    QFile file(servedPath);
    response->writeFile(file);
}

// The header is added before writeString, and no type is passed, so the default content type is
// what the client sees.
void tokenHandler(Request *, Response *response) {
    response->addHeader(QStringLiteral("token"), QStringLiteral("t1"));
    response->writeString(QStringLiteral("{\"a\":1}"));
}

// Puts decoded query parameters straight into two header values, which gives
// headerValuesCannotSplit a way to send line breaks into the head.
void injectHandler(Request *request, Response *response) {
    response->addHeader(QStringLiteral("Content-Disposition"), request->getPathParam(QStringLiteral("v")));
    response->write302(QStringLiteral("moved"), request->getPathParam(QStringLiteral("to")));
}

void wsHandler(Request *request, Response *response) {
    response->writeWebSocket(request->getHeaderValue(QStringLiteral("Sec-WebSocket-Key")));
}

// The letters A to Z over and over. Byte 10 is 'K' and byte 100 is 'W', so a slice that starts one
// byte off does not compare equal.
QByteArray thousandBytes() {
    QByteArray data(1000, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i)
        data[i] = char('A' + i % 26);
    return data;
}

} // namespace

// Each test starts its own server, but the folder and the 1000-byte file in it are shared by the
// whole run, so files made by one row are still there for the next.
class TestResponse : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this once before the first test, unlike init(), which would run before each
    // row.
    void initTestCase();
    void fileRanges_data();
    void fileRanges();
    void qfileOverloadSameAnswer();
    void rangeOnEmptyFile();
    void notRegularFiles_data();
    void notRegularFiles();
    void contentTypes_data();
    void contentTypes();
    void headerOrderWithToken();
    void headerValuesCannotSplit();
    void webSocketHandshake();
    void webSocketWithoutKeySendsNothing();
    void mimeTable();

private:
    QTemporaryDir dir;
    // The path of the shared file, not its content; thousandBytes() gives the content.
    QString thousand;
};

void TestResponse::initTestCase() {
    QVERIFY(dir.isValid());
    thousand = dir.filePath(QStringLiteral("data.bin"));
    QFile file(thousand);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The QFile closes and flushes when this function returns, which is before the first test
    // reads the file.
    file.write(thousandBytes());
}

// first and length describe the slice of thousandBytes() expected as body. An empty contentRange
// means that the header must be absent.
void TestResponse::fileRanges_data() {
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("contentRange");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("length");
    QTest::newRow("no range") << QByteArray() << QByteArray("200 OK") << QByteArray() << 0 << 1000;
    QTest::newRow("0-99") << QByteArray("bytes=0-99") << QByteArray("206 Partial Content")
                          << QByteArray("bytes 0-99/1000") << 0 << 100;
    // An open end becomes the last index of the file, 1000 - 1 = 999, which leaves 999 - 100 + 1 =
    // 900 bytes.
    QTest::newRow("100-") << QByteArray("bytes=100-") << QByteArray("206 Partial Content")
                          << QByteArray("bytes 100-999/1000") << 100 << 900;
    QTest::newRow("0-5000 capped") << QByteArray("bytes=0-5000") << QByteArray("206 Partial Content")
                                   << QByteArray("bytes 0-999/1000") << 0 << 1000;
    // Both ends are inclusive, so equal numbers mean one byte and not an empty range.
    QTest::newRow("0-0 one byte") << QByteArray("bytes=0-0") << QByteArray("206 Partial Content")
                                  << QByteArray("bytes 0-0/1000") << 0 << 1;
    QTest::newRow("last byte") << QByteArray("bytes=999-999") << QByteArray("206 Partial Content")
                               << QByteArray("bytes 999-999/1000") << 999 << 1;
    // The valid positions are 0 to 999, so 1000 is the first one that cannot be served. The answer
    // then names the size alone and has no body.
    QTest::newRow("first at end gives 416")
        << QByteArray("bytes=1000-") << QByteArray("416 Range Not Satisfiable") << QByteArray("bytes */1000")
        << 0 << 0;
    QTest::newRow("first past end gives 416")
        << QByteArray("bytes=5000-6000") << QByteArray("416 Range Not Satisfiable")
        << QByteArray("bytes */1000") << 0 << 0;
    // Such a range is treated as if the header were not there, so the whole file comes with a 200
    // and not a 416.
    QTest::newRow("last before first ignored")
        << QByteArray("bytes=500-100") << QByteArray("200 OK") << QByteArray() << 0 << 1000;
    // The range is read as 0 to 500, which is 501 bytes because both ends count.
    QTest::newRow("suffix form reads as 0-500")
        << QByteArray("bytes=-500") << QByteArray("206 Partial Content") << QByteArray("bytes 0-500/1000")
        << 0 << 501;
}

void TestResponse::fileRanges() {
    QFETCH(QByteArray, range);
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, contentRange);
    QFETCH(int, first);
    QFETCH(int, length);
    servedPath = thousand;
    HttpServer server;
    server.addPath(QStringLiteral("/f"), fileHandler);
    LoopbackHttp http(server);
    // The header is left out entirely for the "no range" row, as an empty Range header would be a
    // different case.
    const QByteArray extra = range.isEmpty() ? QByteArray() : "Range: " + range + "\r\n";
    const HttpAnswer answer(exchange(http.port(), "GET /f HTTP/1.1\r\n" + extra + "\r\n"));
    QCOMPARE(answer.statusLine, "HTTP/1.1 " + status);
    QCOMPARE(answer.header("Content-Range"), contentRange);
    QCOMPARE(answer.header("Content-Length"), QByteArray::number(length));
    // For the 416 rows first and length are both 0, so this expects an empty body.
    QCOMPARE(answer.body, thousandBytes().mid(first, length));
    const bool partial = status.startsWith("206");
    QCOMPARE(answer.header("Accept-Ranges"), partial ? QByteArray("bytes") : QByteArray());
    // The content type is checked for the 200 and 206 answers; a 416 carries no file content that
    // it could describe.
    if (!status.startsWith("416"))
        QCOMPARE(answer.header("Content-Type"), QByteArray("application/octet-stream"));
}

// Compares the two writeFile overloads byte for byte, then one of them with a full literal answer.
// This pins the exact order of the headers and the absence of extra ones.
void TestResponse::qfileOverloadSameAnswer() {
    servedPath = thousand;
    HttpServer server;
    server.addPath(QStringLiteral("/f"), fileHandler);
    server.addPath(QStringLiteral("/q"), qfileHandler);
    LoopbackHttp http(server);
    // 10 to 19 is ten bytes, "KLMNOPQRST" in the test data.
    const QByteArray byPath = exchange(http.port(), "GET /f HTTP/1.1\r\nRange: bytes=10-19\r\n\r\n");
    const QByteArray byFile = exchange(http.port(), "GET /q HTTP/1.1\r\nRange: bytes=10-19\r\n\r\n");
    QCOMPARE(byFile, byPath);
    QCOMPARE(byPath, QByteArray("HTTP/1.1 206 Partial Content\r\n"
                                "Accept-Ranges: bytes\r\n"
                                "Connection: close\r\n"
                                "Content-Length: 10\r\n"
                                "Content-Range: bytes 10-19/1000\r\n"
                                "Content-Type: application/octet-stream\r\n"
                                "\r\n") +
                         thousandBytes().mid(10, 10));
}

// With a size of 0 even position 0 lies past the end, so "bytes=0-" must give 416, while a request
// without a range gets a normal 200 with length 0.
void TestResponse::rangeOnEmptyFile() {
    servedPath = dir.filePath(QStringLiteral("empty.txt"));
    QFile file(servedPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    HttpServer server;
    server.addPath(QStringLiteral("/f"), fileHandler);
    LoopbackHttp http(server);
    const HttpAnswer whole(exchange(http.port(), "GET /f HTTP/1.1\r\n\r\n"));
    QCOMPARE(whole.statusLine, QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(whole.header("Content-Length"), QByteArray("0"));
    QCOMPARE(whole.header("Content-Type"), QByteArray("text/plain"));
    const HttpAnswer ranged(exchange(http.port(), "GET /f HTTP/1.1\r\nRange: bytes=0-\r\n\r\n"));
    QCOMPARE(ranged.statusLine, QByteArray("HTTP/1.1 416 Range Not Satisfiable"));
    QCOMPARE(ranged.header("Content-Range"), QByteArray("bytes */0"));
}

void TestResponse::notRegularFiles_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << "missing";
    QTest::newRow("folder") << "folder";
    QTest::newRow("fifo") << "fifo";
    QTest::newRow("device") << "device";
    // Checks that the target of a link decides, not the link itself.
    QTest::newRow("link to fifo") << "linkfifo";
}

// Each kind is requested through both overloads, because both have to refuse it before they open
// or read anything that could block.
void TestResponse::notRegularFiles() {
    QFETCH(QString, kind);
    if (kind == QLatin1String("missing")) {
        servedPath = dir.filePath(QStringLiteral("nope"));
    } else if (kind == QLatin1String("folder")) {
        servedPath = dir.path();
    } else if (kind == QLatin1String("fifo") || kind == QLatin1String("linkfifo")) {
        const QString fifo = dir.filePath(QStringLiteral("pipe"));
        // The "fifo" row leaves its pipe in the shared folder and the link row uses it again.
        // mkfifo fails on an existing path, hence the check.
        if (!QFile::exists(fifo))
            QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        servedPath = fifo;
        if (kind == QLatin1String("linkfifo")) {
            servedPath = dir.filePath(QStringLiteral("pipe-link"));
            QFile::link(fifo, servedPath);
        }
    } else {
        servedPath = QStringLiteral("/dev/zero");
    }
    HttpServer server;
    server.addPath(QStringLiteral("/f"), fileHandler);
    server.addPath(QStringLiteral("/q"), qfileHandler);
    LoopbackHttp http(server);
    // A FIFO without a writer would block the worker; /dev/zero would never end.
    QCOMPARE(HttpAnswer(exchange(http.port(), "GET /f HTTP/1.1\r\n\r\n", 5000)).statusLine,
             QByteArray("HTTP/1.1 404 Not Found"));
    // The limit of 5000 ms makes the row fail, rather than hang the run, if the handler gets
    // stuck.
    QCOMPARE(HttpAnswer(exchange(http.port(), "GET /q HTTP/1.1\r\n\r\n", 5000)).statusLine,
             QByteArray("HTTP/1.1 404 Not Found"));
}

void TestResponse::contentTypes_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type"); // of getContentTypeByName; empty for none
    QTest::newRow("html") << "index.html"
                          << "text/html";
    // The lookup compares the extension as written, and the table has lower-case keys, so "JPG"
    // finds nothing.
    QTest::newRow("upper-case extension") << "photo.JPG"
                                          << "";
    QTest::newRow("jpg") << "photo.jpg"
                         << "image/jpeg";
    // A leading dot does not make the rest of the name a known extension; the result is empty,
    // just as for a name without a dot.
    QTest::newRow("hidden file") << ".hidden"
                                 << "";
    QTest::newRow("no dot") << "README"
                            << "";
    // The table also has a "tar.gz" entry, but the lookup uses the text after the last dot, so
    // "gz" decides.
    QTest::newRow("compound looked up by last part") << "a.tar.gz"
                                                     << "application/x-gzip";
    // The dot belongs to the folder. Taking the text after it as an extension would give
    // "docs/readme".
    QTest::newRow("dot in folder") << "C:/my.docs/readme"
                                   << "";
    QTest::newRow("full path") << "/srv/x/style.css"
                               << "text/css";
    QTest::newRow("md is a rom") << "notes.md"
                                 << "application/x-genesis-rom";
    QTest::newRow("trailing dot") << "name."
                                  << "";
}

void TestResponse::contentTypes() {
    QFETCH(QString, name);
    QFETCH(QString, type);
    QCOMPARE(Response::getContentTypeByName(name), type);
    QVERIFY(Response::getContentTypeByName(name).isEmpty() == type.isEmpty());
}

// The handler adds "token" first, yet it arrives last: the head is written in the order of the
// header names, not in the order they were added.
void TestResponse::headerOrderWithToken() {
    HttpServer server;
    server.addPath(QStringLiteral("/t"), tokenHandler);
    LoopbackHttp http(server);
    const HttpAnswer answer(exchange(http.port(), "GET /t HTTP/1.1\r\n\r\n"));
    QCOMPARE(answer.headerNames(),
             (QList<QByteArray>{"Connection", "Content-Length", "Content-Type", "token"}));
    QCOMPARE(answer.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(answer.body, QByteArray("{\"a\":1}"));
}

void TestResponse::headerValuesCannotSplit() {
    HttpServer server;
    server.addPath(QStringLiteral("/i"), injectHandler);
    LoopbackHttp http(server);
    // %0D%0A decodes to a line break. Written out unchanged, "to" would add a Set-Cookie header
    // and "v" would end the head early and start a body.
    const HttpAnswer answer(exchange(
        http.port(), "GET /i?to=/x%0D%0ASet-Cookie:%20a=b&v=attachment%0D%0A%0D%0Aevil HTTP/1.1\r\n\r\n"));
    QCOMPARE(answer.statusLine, QByteArray("HTTP/1.1 302 Found"));
    // The names show that no additional header came into being, and that the head did not end too
    // soon.
    QCOMPARE(answer.headerNames(), (QList<QByteArray>{"Connection", "Content-Disposition", "Content-Length",
                                                      "Content-Type", "Location"}));
    // The two line-break characters are removed and the text around them is joined; the value is
    // not cut off at that point.
    QCOMPARE(answer.header("Location"), QByteArray("/xSet-Cookie: a=b"));
    QCOMPARE(answer.header("Content-Disposition"), QByteArray("attachmentevil"));
    QCOMPARE(answer.body, QByteArray("moved"));
}

// The request spells the header name in lower case while wsHandler asks for "Sec-WebSocket-Key",
// so this also covers a lookup that ignores case.
void TestResponse::webSocketHandshake() {
    HttpServer server;
    server.addPath(QStringLiteral("/wss"), wsHandler);
    LoopbackHttp http(server);
    // The example of RFC 6455 section 1.3.
    QCOMPARE(
        exchange(http.port(), "GET /wss HTTP/1.1\r\nsec-websocket-key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"),
        QByteArray("HTTP/1.1 101 Switching Protocols\r\n"
                   "Upgrade: websocket\r\n"
                   "Connection: Upgrade\r\n"
                   "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n"));
}

// Without a key no accept value can be computed. The client then sees the connection end with no
// bytes at all, not even an error answer.
void TestResponse::webSocketWithoutKeySendsNothing() {
    HttpServer server;
    server.addPath(QStringLiteral("/wss"), wsHandler);
    LoopbackHttp http(server);
    QCOMPARE(exchange(http.port(), "GET /wss HTTP/1.1\r\n\r\n"), QByteArray());
}

void TestResponse::mimeTable() {
    // A reference, not a copy, so the size check at the end looks at the live table.
    const QMap<QString, QString> &map = ContentTypes::contentTypeMap;
    // Pins the number of entries. A change to the table has to adjust this number here and below,
    // and the dotted count if the key contains a dot.
    QCOMPARE(map.size(), 687);
    QCOMPARE(map.value(QStringLiteral("jpg")), QStringLiteral("image/jpeg"));
    QVERIFY(!map.contains(QStringLiteral("JPG")));
    QVERIFY(!map.contains(QStringLiteral("Jpg")));
    QVERIFY(!map.contains(QStringLiteral("webp")));
    QVERIFY(!map.contains(QStringLiteral("heic")));
    QCOMPARE(map.value(QStringLiteral("md")), QStringLiteral("application/x-genesis-rom"));
    QCOMPARE(map.value(QStringLiteral("ts")), QStringLiteral("application/x-linguist"));
    QCOMPARE(map.value(QStringLiteral("docm")), map.value(QStringLiteral("docx")));
    QCOMPARE(map.value(QStringLiteral("xlsm")), map.value(QStringLiteral("xlsx")));
    QCOMPARE(map.value(QStringLiteral("pptm")), map.value(QStringLiteral("pptx")));
    QCOMPARE(map.value(QStringLiteral("anim[1-9j")), QStringLiteral("video/x-anim"));
    QCOMPARE(map.value(QStringLiteral("tar.gz")), QStringLiteral("application/x-compressed-tar"));
    QCOMPARE(map.value(QStringLiteral("sisx")), QStringLiteral("x-epoc/x-sisx-app"));
    int dotted = 0;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // An upper-case key could never match a lower-case file name, because the lookup does not
        // change case.
        QCOMPARE(it.key(), it.key().toLower());
        QVERIFY(!it.value().isEmpty());
        // contains() yields true or false, which adds 1 or 0, so this counts the keys that have a
        // dot, such as "tar.gz".
        dotted += it.key().contains(QLatin1Char('.'));
    }
    QCOMPARE(dotted, 27);
    // Lookups never insert.
    Response::getContentTypeByName(QStringLiteral("x.nosuchext"));
    // operator[] on a non-const QMap would add an empty entry for the unknown extension, and the
    // size would be 688.
    QCOMPARE(map.size(), 687);
}

// No display is needed here either, as Qt Test runs the slots under a QCoreApplication.
QTEST_GUILESS_MAIN(TestResponse)
#include "tst_response.moc"
