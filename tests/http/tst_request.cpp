// Request bodies, byte ranges and multipart uploads, read from real loopback
// connections.
#include "http/httplimits.h"
#include "http/httpserver.h"
#include "http/request.h"
#include "http/response.h"
#include "support/loopbackhttp.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

QMutex seenMutex;
QString seenBody;
bool seenBodyNull = false;
QList<qint64> seenRange;
UploadResult seenUpload;
QString uploadDir;

void bodyHandler(Request *request, Response *response) {
    const QString body = request->getRequestBody();
    {
        QMutexLocker lock(&seenMutex);
        seenBody = body;
        seenBodyNull = body.isNull();
    }
    response->writeString(QStringLiteral("ok"), Response::TEXT_CONTEXT_TYPE);
}

void rangeHandler(Request *request, Response *response) {
    QMutexLocker lock(&seenMutex);
    seenRange = request->getRangeLength();
    response->writeString(QStringLiteral("ok"), Response::TEXT_CONTEXT_TYPE);
}

void uploadHandler(Request *request, Response *response) {
    const UploadResult result = request->readUploadBody2Stream(uploadDir);
    {
        QMutexLocker lock(&seenMutex);
        seenUpload = result;
    }
    response->writeString(result.getFileName(), Response::TEXT_CONTEXT_TYPE);
}

QByteArray post(const QByteArray &path, const QByteArray &body, qint64 announced = -1) {
    return "POST " + path +
           " HTTP/1.1\r\nContent-Length: " + QByteArray::number(announced < 0 ? body.size() : announced) +
           "\r\n\r\n" + body;
}

QByteArray multipart(const QByteArray &disposition, const QByteArray &data,
                     const QByteArray &boundary = "--B") {
    return boundary + "\r\n" + disposition + "\r\nContent-Type: application/octet-stream\r\n\r\n" + data +
           "\r\n" + boundary + "--\r\n";
}

} // namespace

class TestRequest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void bodies_data();
    void bodies();
    void bodySplitUtf8();
    void bodyCutShortEndsAtOnce();
    void bodyOverLimitIsNull();
    void ranges_data();
    void ranges();
    void uploadNames_data();
    void uploadNames();
    void uploadExactBytes();
    void uploadSeveralPartsIsOneFile();
    void uploadKeepsEarlierFileOfSameName();
    void uploadCutShortLeavesNoFile();
    void uploadLargeStreamsToDisk();
    void uploadBrokenHeaderGives500();
    void uploadStreamReadsOnlyItsBytes();

private:
    QByteArray send(const QByteArray &request);
    std::unique_ptr<QTemporaryDir> tempDir;
};

void TestRequest::init() {
    tempDir = std::make_unique<QTemporaryDir>();
    QVERIFY(tempDir->isValid());
    uploadDir = tempDir->path() + QLatin1Char('/');
}

QByteArray TestRequest::send(const QByteArray &request) {
    HttpServer server;
    server.addPath(QStringLiteral("/body"), bodyHandler);
    server.addPath(QStringLiteral("/range"), rangeHandler);
    server.addPath(QStringLiteral("/upload"), QStringLiteral("POST"), uploadHandler);
    LoopbackHttp http(server);
    return exchange(http.port(), request);
}

void TestRequest::bodies_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("isNull");
    QTest::addColumn<QString>("body");
    QTest::newRow("post body") << post("/body", "hello=1") << false << "hello=1";
    QTest::newRow("post length 0 is null") << post("/body", "") << true << QString();
    QTest::newRow("post without length is null")
        << QByteArray("POST /body HTTP/1.1\r\n\r\nxyz") << true << QString();
    QTest::newRow("negative length is null")
        << QByteArray("POST /body HTTP/1.1\r\nContent-Length: -3\r\n\r\nabc") << true << QString();
    QTest::newRow("get body is raw query")
        << QByteArray("GET /body?a=1&b=%20 HTTP/1.1\r\n\r\n") << false << "a=1&b=%20";
    QTest::newRow("get without query is null")
        << QByteArray("GET /body HTTP/1.1\r\n\r\n") << true << QString();
    QTest::newRow("body of exactly 1024+1")
        << post("/body", QByteArray(1025, 'z')) << false << QString(1025, QLatin1Char('z'));
}

void TestRequest::bodies() {
    QFETCH(QByteArray, request);
    QFETCH(bool, isNull);
    QFETCH(QString, body);
    QCOMPARE(HttpAnswer(send(request)).body, QByteArray("ok"));
    QMutexLocker lock(&seenMutex);
    QCOMPARE(seenBodyNull, isNull);
    if (!isNull)
        QCOMPARE(seenBody, body);
}

void TestRequest::bodySplitUtf8() {
    // 1023 ASCII bytes then a 3-byte character straddling the first 1024-byte receive.
    const QByteArray text = QByteArray(1023, 'a') + "\xE4\xB8\xAD" + QByteArray(1500, 'b') + "\xE4\xB8\xAD";
    HttpServer server;
    server.addPath(QStringLiteral("/body"), bodyHandler);
    LoopbackHttp http(server);
    RawConnection connection(http.port());
    connection.send("POST /body HTTP/1.1\r\nContent-Length: " + QByteArray::number(text.size()) + "\r\n\r\n");
    // In small pieces, so that receives end in the middle of characters.
    for (int i = 0; i < text.size(); i += 700) {
        connection.send(text.mid(i, 700));
        QTest::qWait(5);
    }
    QCOMPARE(HttpAnswer(connection.readAll()).body, QByteArray("ok"));
    QMutexLocker lock(&seenMutex);
    QCOMPARE(seenBody, QString::fromUtf8(text));
}

void TestRequest::bodyCutShortEndsAtOnce() {
    HttpServer server;
    server.addPath(QStringLiteral("/body"), bodyHandler);
    LoopbackHttp http(server);
    RawConnection connection(http.port());
    connection.send("POST /body HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + QByteArray(50, 'x'));
    connection.shutdownWrite();
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(HttpAnswer(connection.readAll()).body, QByteArray("ok"));
    QVERIFY(timer.elapsed() < 5000);
    QMutexLocker lock(&seenMutex);
    QVERIFY(seenBodyNull);
}

void TestRequest::bodyOverLimitIsNull() {
    // Refused before anything is allocated or read: the answer comes without the body being sent.
    const QByteArray request =
        "POST /body HTTP/1.1\r\nContent-Length: " + QByteArray::number(HttpLimits::maxBodyBytes + 1) +
        "\r\n\r\n";
    HttpServer server;
    server.addPath(QStringLiteral("/body"), bodyHandler);
    LoopbackHttp http(server);
    RawConnection connection(http.port());
    connection.send(request);
    QCOMPARE(HttpAnswer(connection.readAll()).body, QByteArray("ok"));
    QMutexLocker lock(&seenMutex);
    QVERIFY(seenBodyNull);
}

void TestRequest::ranges_data() {
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QList<qint64>>("range");
    QTest::newRow("none") << QByteArray() << QList<qint64>{};
    QTest::newRow("0-99") << QByteArray("Range: bytes=0-99\r\n") << QList<qint64>{0, 99};
    QTest::newRow("500-") << QByteArray("Range: bytes=500-\r\n") << QList<qint64>{500, -1};
    QTest::newRow("-500 reads as 0-500") << QByteArray("Range: bytes=-500\r\n") << QList<qint64>{0, 500};
    QTest::newRow("two ranges give 0-0")
        << QByteArray("Range: bytes=0-99,200-299\r\n") << QList<qint64>{0, 0};
    QTest::newRow("lower-case name") << QByteArray("range: bytes=7-8\r\n") << QList<qint64>{7, 8};
    QTest::newRow("prefix not compared") << QByteArray("Range: items=3-4\r\n") << QList<qint64>{3, 4};
    QTest::newRow("garbage") << QByteArray("Range: bytes=x\r\n") << QList<qint64>{0, -1};
}

void TestRequest::ranges() {
    QFETCH(QByteArray, header);
    QFETCH(QList<qint64>, range);
    send("GET /range HTTP/1.1\r\n" + header + "\r\n");
    QMutexLocker lock(&seenMutex);
    QCOMPARE(seenRange, range);
}

void TestRequest::uploadNames_data() {
    QTest::addColumn<QByteArray>("disposition");
    QTest::addColumn<QString>("name"); // "uuid" for a fresh braced UUID
    QTest::newRow("plain") << QByteArray("Content-Disposition: form-data; name=\"file\"; filename=\"a.txt\"")
                           << "a.txt";
    QTest::newRow("case of parameter and value")
        << QByteArray("content-disposition: form-data; FileName=\"B.TXT\"") << "B.TXT";
    QTest::newRow("climbing") << QByteArray("Content-Disposition: form-data; filename=\"../x.txt\"")
                              << "x.txt";
    QTest::newRow("deep climbing")
        << QByteArray("Content-Disposition: form-data; filename=\"../../../../etc/passwd\"") << "passwd";
    QTest::newRow("backslash") << QByteArray("Content-Disposition: form-data; filename=\"dir\\x.txt\"")
                               << "x.txt";
    QTest::newRow("absolute") << QByteArray("Content-Disposition: form-data; filename=\"/tmp/abs.txt\"")
                              << "abs.txt";
    QTest::newRow("windows drive") << QByteArray("Content-Disposition: form-data; filename=\"C:\\w\\d.txt\"")
                                   << "d.txt";
    QTest::newRow("dot dot only") << QByteArray("Content-Disposition: form-data; filename=\"..\"") << "uuid";
    QTest::newRow("trailing slash") << QByteArray("Content-Disposition: form-data; filename=\"a/\"")
                                    << "uuid";
    QTest::newRow("empty") << QByteArray("Content-Disposition: form-data; filename=\"\"") << "uuid";
    QTest::newRow("no file name") << QByteArray("Content-Disposition: form-data; name=\"file\"") << "uuid";
    QTest::newRow("unquoted is no name")
        << QByteArray("Content-Disposition: form-data; filename=a.txt") << "uuid";
    QTest::newRow("no closing quote, line end dropped")
        << QByteArray("Content-Disposition: form-data; filename=\"open.txt") << "open.txt";
    QTest::newRow("utf-8 name") << QByteArray("Content-Disposition: form-data; filename=\"\xE4\xB8\xAD.txt\"")
                                << QString::fromUtf8("\xE4\xB8\xAD.txt");
    QTest::newRow("terminal escape") << QByteArray(
                                            "Content-Disposition: form-data; filename=\"\x1B]2;x\x07.txt\"")
                                     << "_]2;x_.txt";
    QTest::newRow("C0 and DEL") << QByteArray(
                                       "Content-Disposition: form-data; filename=\"a\x01\tb\x1F\x7F.txt\"")
                                << "a__b__.txt";
    QTest::newRow("NUL") << QByteArray("Content-Disposition: form-data; filename=\"n") + '\0' + "l.txt\""
                         << "n_l.txt";
    QTest::newRow("only control characters")
        << QByteArray("Content-Disposition: form-data; filename=\"\x01\x02\"") << "__";
}

void TestRequest::uploadNames() {
    QFETCH(QByteArray, disposition);
    QFETCH(QString, name);
    const QByteArray data = "12345";
    const HttpAnswer answer(send(post("/upload", multipart(disposition, data))));
    QCOMPARE(answer.statusLine, QByteArray("HTTP/1.1 200 OK"));
    QMutexLocker lock(&seenMutex);
    const QString stored = seenUpload.getFileName();
    if (name == QLatin1String("uuid"))
        QVERIFY2(QRegularExpression(
                     QStringLiteral("^\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}$"))
                     .match(stored)
                     .hasMatch(),
                 qPrintable(stored));
    else
        QCOMPARE(stored, name);
    // Always directly inside the upload folder, with exactly the file's bytes.
    QCOMPARE(QFileInfo(seenUpload.getFilePath()).absolutePath(), QDir(tempDir->path()).absolutePath());
    QFile file(seenUpload.getFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), data);
    QCOMPARE(seenUpload.getFileSize(), qint64(5));
    QCOMPARE(QDir(tempDir->path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    QVERIFY(!QFile::exists(QStringLiteral("/tmp/abs.txt")) || name != QLatin1String("abs.txt"));
}

void TestRequest::uploadExactBytes() {
    const QByteArray body = "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"five.bin\"\r\n"
                            "Content-Type: application/octet-stream\r\n\r\nab\r\nc\r\n--B--\r\n";
    QCOMPARE(HttpAnswer(send(post("/upload", body))).body, QByteArray("five.bin"));
    QFile file(uploadDir + QStringLiteral("five.bin"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("ab\r\nc"));
}

void TestRequest::uploadSeveralPartsIsOneFile() {
    const QByteArray second = "\r\n--B\r\nContent-Disposition: form-data; name=\"g\"\r\n\r\nsecond";
    const QByteArray body = multipart("Content-Disposition: form-data; filename=\"m.txt\"", "first" + second);
    send(post("/upload", body));
    QFile file(uploadDir + QStringLiteral("m.txt"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), "first" + second);
}

void TestRequest::uploadKeepsEarlierFileOfSameName() {
    send(post("/upload", multipart("Content-Disposition: form-data; filename=\"r.txt\"", "longer content")));
    QCOMPARE(HttpAnswer(send(post("/upload",
                                  multipart("Content-Disposition: form-data; filename=\"r.txt\"", "short"))))
                 .body,
             QByteArray("r(1).txt"));
    QFile first(uploadDir + QStringLiteral("r.txt"));
    QVERIFY(first.open(QIODevice::ReadOnly));
    QCOMPARE(first.readAll(), QByteArray("longer content"));
    QFile second(uploadDir + QStringLiteral("r(1).txt"));
    QVERIFY(second.open(QIODevice::ReadOnly));
    QCOMPARE(second.readAll(), QByteArray("short"));
}

void TestRequest::uploadCutShortLeavesNoFile() {
    // The browser announces 1000 file bytes and goes after 10.
    HttpServer server;
    server.addPath(QStringLiteral("/upload"), QStringLiteral("POST"), uploadHandler);
    LoopbackHttp http(server);
    RawConnection connection(http.port());
    const QByteArray head = "--B\r\nContent-Disposition: form-data; filename=\"cut.bin\"\r\n"
                            "Content-Type: application/octet-stream\r\n\r\n";
    const qint64 announced = head.size() + 1000 + QByteArray("\r\n--B--\r\n").size();
    connection.send(post("/upload", head + "0123456789", announced));
    connection.shutdownWrite();
    const HttpAnswer answer(connection.readAll());
    QCOMPARE(answer.statusLine, QByteArray("HTTP/1.1 500 error"));
    QCOMPARE(QDir(uploadDir).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestRequest::uploadLargeStreamsToDisk() {
    // Larger than the body limit: uploads are streamed, not held in memory.
    QByteArray data(int(HttpLimits::maxBodyBytes) + 12345, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + (i >> 9));
    send(post("/upload", multipart("Content-Disposition: form-data; filename=\"big.bin\"", data)));
    QFile file(uploadDir + QStringLiteral("big.bin"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.size(), qint64(data.size()));
    QVERIFY(file.readAll() == data);
}

void TestRequest::uploadBrokenHeaderGives500() {
    // The stream ends before the part's "Content-Type" line.
    HttpServer server;
    server.addPath(QStringLiteral("/upload"), QStringLiteral("POST"), uploadHandler);
    LoopbackHttp http(server);
    RawConnection connection(http.port());
    connection.send("POST /upload HTTP/1.1\r\nContent-Length: 500\r\n\r\n--B\r\nContent-Disposition: x\r\n");
    connection.shutdownWrite();
    const HttpAnswer answer(connection.readAll());
    QCOMPARE(answer.statusLine, QByteArray("HTTP/1.1 500 error"));
    QCOMPARE(answer.body, QByteArray("500 error"));
}

void TestRequest::uploadStreamReadsOnlyItsBytes() {
    int fds[2];
    QCOMPARE(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const QByteArray body = multipart("Content-Disposition: form-data; filename=\"s.txt\"", "DATA!");
    QCOMPARE(::send(fds[0], body.constData(), size_t(body.size()), 0), ssize_t(body.size()));
    TCPClient client(fds[1]);
    UploadInputStream stream(&client, body.size());
    QCOMPARE(stream.getFileName(), QStringLiteral("s.txt"));
    QCOMPARE(stream.getFileSize(), qint64(5));
    char buffer[100];
    QCOMPARE(stream.read(buffer, 100), 5);
    QCOMPARE(QByteArray(buffer, 5), QByteArray("DATA!"));
    QCOMPARE(stream.read(buffer, 100), 0);
    // The closing delimiter is still in the socket for the drain.
    QCOMPARE(client.recv(buffer, 100), int(QByteArray("\r\n--B--\r\n").size()));
    QCOMPARE(stream.getSeek(), qint64(0));
    QCOMPARE(stream.write("x", 1), 0);
    client.close();
    ::close(fds[0]);
}

QTEST_GUILESS_MAIN(TestRequest)
#include "tst_request.moc"
