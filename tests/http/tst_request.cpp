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

// Sends hand-written HTTP requests to a server on the loopback interface and checks both the raw
// answer and what the handler read. The handlers store their result in the seen variables under
// seenMutex before they write the answer, so a test first waits for the answer, then takes the
// mutex and compares. Uploads land in uploadDir, which init points at a fresh folder for each run
// of a test. The two uploadStream tests bypass the server and read an UploadInputStream straight
// from a socket pair, where they can see the exact return values and what is left on the socket.
QMutex seenMutex;
QString seenBody;
// Kept apart from seenBody because a null and an empty QString compare equal, so the text alone
// could not show that no body was delivered.
bool seenBodyNull = false;
QList<qint64> seenRange;
UploadResult seenUpload;
QString uploadDir;

// The body is read before the mutex is taken, because the read may wait for the client and a test
// must not be blocked on the mutex meanwhile.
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

// Answers with the name the file was stored under, which may differ from the name sent, so a test
// can check the choice from the answer alone.
void uploadHandler(Request *request, Response *response) {
    const UploadResult result = request->readUploadBody2Stream(uploadDir);
    {
        QMutexLocker lock(&seenMutex);
        seenUpload = result;
    }
    response->writeString(result.getFileName(), Response::TEXT_CONTEXT_TYPE);
}

// A negative announced value means the real body size: post("/body", "hello=1") announces 7. Any
// other value is sent as given, which lets a test promise more bytes than it sends. A negative
// Content-Length can't be made this way, so such rows write their request by hand.
QByteArray post(const QByteArray &path, const QByteArray &body, qint64 announced = -1) {
    return "POST " + path +
           " HTTP/1.1\r\nContent-Length: " + QByteArray::number(announced < 0 ? body.size() : announced) +
           "\r\n\r\n" + body;
}

// The boundary parameter is the whole delimiter including its two dashes, so the closing line
// becomes "--B--". The requests carry no multipart Content-Type header naming the boundary, which
// leaves the first line of the body as the one place where the reader can learn it.
QByteArray multipart(const QByteArray &disposition, const QByteArray &data,
                     const QByteArray &boundary = "--B") {
    return boundary + "\r\n" + disposition + "\r\nContent-Type: application/octet-stream\r\n\r\n" + data +
           "\r\n" + boundary + "--\r\n";
}

// The file name in here is the one uploadBodies expects to find in the folder, so the two must
// change together.
const QByteArray partHead = "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"f.bin\"\r\n"
                            "Content-Type: application/octet-stream\r\n\r\n";

// As browsers send it: CR LF after the closing delimiter.
QByteArray form(const QByteArray &data) {
    // Nine bytes follow the data: CR LF, the five of "--B--" and CR LF.
    return partHead + data + "\r\n--B--\r\n";
}

// RFC 2046 lets the body end right after the closing "--".
QByteArray formWithoutLastLineEnd(const QByteArray &data) {
    // Seven bytes follow the data, two fewer than in form. A size worked out by subtracting nine
    // is therefore two too small: 3 for "hello". The rows of uploadStreamEnds rest on this
    // difference.
    return partHead + data + "\r\n--B--";
}

// Returns a complete header line with its CR LF, so lines can be joined by plain concatenation and
// an empty byte array stands for no header at all.
QByteArray length(qint64 n) {
    return "Content-Length: " + QByteArray::number(n) + "\r\n";
}

} // namespace

// Qt Test runs the private slots as tests and feeds each one from the slot of the same name ending
// in _data, if there is one. The members under plain private are helpers and are not run.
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
    void uploadCutShortLeavesNoFile_data();
    void uploadCutShortLeavesNoFile();
    void uploadLargeStreamsToDisk();
    void uploadBrokenHeaderGives500();
    void uploadStreamReadsOnlyItsBytes();
    void uploadBodies_data();
    void uploadBodies();
    void uploadStreamEnds_data();
    void uploadStreamEnds();

private:
    QByteArray send(const QByteArray &request);
    std::unique_ptr<QTemporaryDir> tempDir;
};

// Qt Test calls this before every test function and again before every data row, so the checks
// that count files in the folder start from an empty one. Assigning the new QTemporaryDir destroys
// the previous one and removes its files. The trailing slash matters because tests append bare
// file names to uploadDir.
void TestRequest::init() {
    tempDir = std::make_unique<QTemporaryDir>();
    QVERIFY(tempDir->isValid());
    uploadDir = tempDir->path() + QLatin1Char('/');
}

// Each call starts its own server and stops it on return. The LoopbackHttp object is declared
// after the server it uses and so is destroyed before it. The upload path is registered for POST,
// while /body is used with both GET and POST.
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
    // A length of 0, a missing length and a negative length all give a null body rather than an
    // empty one, and bytes that follow such a header are not delivered.
    QTest::newRow("post length 0 is null") << post("/body", "") << true << QString();
    QTest::newRow("post without length is null")
        << QByteArray("POST /body HTTP/1.1\r\n\r\nxyz") << true << QString();
    QTest::newRow("negative length is null")
        << QByteArray("POST /body HTTP/1.1\r\nContent-Length: -3\r\n\r\nabc") << true << QString();
    // The query comes back undecoded: "%20" stays three characters.
    QTest::newRow("get body is raw query")
        << QByteArray("GET /body?a=1&b=%20 HTTP/1.1\r\n\r\n") << false << "a=1&b=%20";
    QTest::newRow("get without query is null")
        << QByteArray("GET /body HTTP/1.1\r\n\r\n") << true << QString();
    // One byte more than a single 1024-byte receive can hold, so the body has to be put together
    // from at least two.
    QTest::newRow("body of exactly 1024+1")
        << post("/body", QByteArray(1025, 'z')) << false << QString(1025, QLatin1Char('z'));
}

void TestRequest::bodies() {
    QFETCH(QByteArray, request);
    QFETCH(bool, isNull);
    QFETCH(QString, body);
    QCOMPARE(HttpAnswer(send(request)).body, QByteArray("ok"));
    // Taken after send has returned. The handler needs the same mutex to store its result, so
    // holding it across send would keep the answer from ever coming.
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
    // Content-Length counts bytes, not characters: the text is 2529 bytes long but has 2525
    // characters, since each of the two non-ASCII ones takes three bytes.
    connection.send("POST /body HTTP/1.1\r\nContent-Length: " + QByteArray::number(text.size()) + "\r\n\r\n");
    // In small pieces, so that receives end in the middle of characters.
    for (int i = 0; i < text.size(); i += 700) {
        // mid cuts the last piece to what is left, so the pieces are 700, 700, 700 and 429 bytes.
        // The pause after each one makes it likely that they arrive separately.
        connection.send(text.mid(i, 700));
        QTest::qWait(5);
    }
    QCOMPARE(HttpAnswer(connection.readAll()).body, QByteArray("ok"));
    QMutexLocker lock(&seenMutex);
    // The expected text is decoded in one go. Decoding each receive by itself would turn the
    // halves of a split character into replacement characters and fail here.
    QCOMPARE(seenBody, QString::fromUtf8(text));
}

void TestRequest::bodyCutShortEndsAtOnce() {
    HttpServer server;
    server.addPath(QStringLiteral("/body"), bodyHandler);
    LoopbackHttp http(server);
    RawConnection connection(http.port());
    connection.send("POST /body HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + QByteArray(50, 'x'));
    // Closes just the sending direction: the server sees the end of the stream after 50 of the 100
    // bytes, while the answer can still be read.
    connection.shutdownWrite();
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(HttpAnswer(connection.readAll()).body, QByteArray("ok"));
    QVERIFY(timer.elapsed() < 5000);
    QMutexLocker lock(&seenMutex);
    // A partial body is reported as null; the 50 bytes that did arrive are not handed out as if
    // they were the whole.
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
    // The sending side stays open after the headers, so a server that tried to read the announced
    // body would wait and the answer below would not arrive.
    connection.send(request);
    QCOMPARE(HttpAnswer(connection.readAll()).body, QByteArray("ok"));
    QMutexLocker lock(&seenMutex);
    QVERIFY(seenBodyNull);
}

// Without a Range header the list is empty, otherwise it holds first and last position, with -1
// for an open end. The first position falls back to 0 when no number can be read: "x" gives 0 and
// -1.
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
    // The header value brings its own CR LF, so the row without one still yields a well-formed
    // request that ends in a blank line.
    send("GET /range HTTP/1.1\r\n" + header + "\r\n");
    QMutexLocker lock(&seenMutex);
    QCOMPARE(seenRange, range);
}

// The name is reduced to what follows the last slash or backslash. If nothing usable remains, as
// with "..", "a/" or an empty name, the file gets a fresh UUID instead.
void TestRequest::uploadNames_data() {
    QTest::addColumn<QByteArray>("disposition");
    QTest::addColumn<QString>("name"); // "uuid" for a fresh braced UUID
    QTest::newRow("plain") << QByteArray("Content-Disposition: form-data; name=\"file\"; filename=\"a.txt\"")
                           << "a.txt";
    // The parameter name is matched without regard to case, but the value keeps its own: "B.TXT"
    // is not lowered.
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
    // With no closing quote the name runs to the end of the header line, and the CR LF must not
    // become part of it.
    QTest::newRow("no closing quote, line end dropped")
        << QByteArray("Content-Disposition: form-data; filename=\"open.txt") << "open.txt";
    QTest::newRow("utf-8 name") << QByteArray("Content-Disposition: form-data; filename=\"\xE4\xB8\xAD.txt\"")
                                << QString::fromUtf8("\xE4\xB8\xAD.txt");
    QTest::newRow("terminal escape") << QByteArray(
                                            "Content-Disposition: form-data; filename=\"\x1B]2;x\x07.txt\"")
                                     << "_]2;x_.txt";
    // Each control character is replaced by one underscore, not dropped or merged: 0x01 and the
    // tab give two, 0x1F and 0x7F two more.
    QTest::newRow("C0 and DEL") << QByteArray(
                                       "Content-Disposition: form-data; filename=\"a\x01\tb\x1F\x7F.txt\"")
                                << "a__b__.txt";
    // The zero byte is appended as a character because a QByteArray built from a string literal
    // stops at the first zero, which would lose the rest of the name.
    QTest::newRow("NUL") << QByteArray("Content-Disposition: form-data; filename=\"n") + '\0' + "l.txt\""
                         << "n_l.txt";
    // Underscores count as a usable name, so this row does not fall back to a UUID.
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
    // Hidden files are counted too, so a temporary file left beside the upload would also fail the
    // test.
    QCOMPARE(QDir(tempDir->path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    // Has an effect for the "absolute" row alone: a path used as sent would have created this file
    // outside the upload folder. The row needs /tmp/abs.txt to be absent beforehand.
    QVERIFY(!QFile::exists(QStringLiteral("/tmp/abs.txt")) || name != QLatin1String("abs.txt"));
}

// The file itself contains a CR LF. Just the last one before the closing delimiter belongs to the
// framing, so five bytes must be stored.
void TestRequest::uploadExactBytes() {
    const QByteArray body = "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"five.bin\"\r\n"
                            "Content-Type: application/octet-stream\r\n\r\nab\r\nc\r\n--B--\r\n";
    QCOMPARE(HttpAnswer(send(post("/upload", body))).body, QByteArray("five.bin"));
    QFile file(uploadDir + QStringLiteral("five.bin"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("ab\r\nc"));
}

// The end of the file follows from the body length and the closing delimiter at its end, not from
// a search for the next delimiter. A second part therefore ends up in the first file, headers
// included.
void TestRequest::uploadSeveralPartsIsOneFile() {
    const QByteArray second = "\r\n--B\r\nContent-Disposition: form-data; name=\"g\"\r\n\r\nsecond";
    const QByteArray body = multipart("Content-Disposition: form-data; filename=\"m.txt\"", "first" + second);
    send(post("/upload", body));
    QFile file(uploadDir + QStringLiteral("m.txt"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), "first" + second);
}

// Both uploads share one folder, since init does not run between them. The later file gets a
// number before its extension, and the different contents show that the earlier one was not
// overwritten.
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

void TestRequest::uploadCutShortLeavesNoFile_data() {
    QTest::addColumn<QByteArray>("sent");
    const QByteArray head = "--B\r\nContent-Disposition: form-data; filename=\"cut.bin\"\r\n"
                            "Content-Type: application/octet-stream\r\n\r\n";
    QTest::addColumn<qint64>("announced");
    // The full length is the head, 1000 data bytes and nine closing bytes. The first row sends 10
    // data bytes; the second sends all 1000 plus "\r\n--B", which is four bytes short of the
    // announced length.
    const qint64 whole = head.size() + 1000 + QByteArray("\r\n--B--\r\n").size();
    // The browser announces 1000 file bytes and goes after 10.
    QTest::newRow("inside the file") << head + "0123456789" << whole;
    // Every file byte came, the closing delimiter did not: the body is not whole.
    QTest::newRow("inside the closing delimiter") << head + QByteArray(1000, 'f') + "\r\n--B" << whole;
}

void TestRequest::uploadCutShortLeavesNoFile() {
    QFETCH(QByteArray, sent);
    QFETCH(qint64, announced);
    HttpServer server;
    server.addPath(QStringLiteral("/upload"), QStringLiteral("POST"), uploadHandler);
    LoopbackHttp http(server);
    RawConnection connection(http.port());
    connection.send(post("/upload", sent, announced));
    connection.shutdownWrite();
    const HttpAnswer answer(connection.readAll());
    QCOMPARE(answer.statusLine, QByteArray("HTTP/1.1 500 error"));
    // Checked once the answer is in, so the partly written file must be gone before the 500 is
    // sent.
    QCOMPARE(QDir(uploadDir).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestRequest::uploadLargeStreamsToDisk() {
    // Larger than the body limit: uploads are streamed, not held in memory.
    QByteArray data(int(HttpLimits::maxBodyBytes) + 12345, Qt::Uninitialized);
    // i * 7 alone repeats every 256 bytes, which would hide a lost or swapped block. The shifted
    // term adds one every 512 bytes: index 0 gives 0 and index 512 gives 1.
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
    // 29 of the 500 announced bytes are sent before the sending side closes. A connection that
    // ends early is answered with 500, whereas a malformed body that arrives in full gets 400 in
    // uploadBodies.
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
    // What follows the body is never the upload's.
    const QByteArray after = body + "NEXT";
    // Everything is written before the first read on the same thread. This works because the few
    // bytes fit in the socket buffer; a much larger body could block here.
    QCOMPARE(::send(fds[0], after.constData(), size_t(after.size()), 0), ssize_t(after.size()));
    TCPClient client(fds[1]);
    UploadInputStream stream(&client, body.size());
    QCOMPARE(stream.getFileName(), QStringLiteral("s.txt"));
    QCOMPARE(stream.getFileSize(), qint64(5));
    char buffer[100];
    QCOMPARE(stream.read(buffer, 100), 5);
    QCOMPARE(QByteArray(buffer, 5), QByteArray("DATA!"));
    // 0 marks the end of the file. By now the closing delimiter has been consumed as well, or the
    // direct receive below would return part of it instead of "NEXT".
    QCOMPARE(stream.read(buffer, 100), 0);
    QCOMPARE(client.recv(buffer, 100), 4);
    QCOMPARE(QByteArray(buffer, 4), QByteArray("NEXT"));
    // The stream can't be positioned or written to: the position stays 0 and a write takes no
    // bytes.
    QCOMPARE(stream.getSeek(), qint64(0));
    QCOMPARE(stream.write("x", 1), 0);
    client.close();
    ::close(fds[0]);
}

// An empty file is written as QByteArray(""), which is not null, while QByteArray() means that no
// file may remain. Swapping the two turns a row into its opposite.
void TestRequest::uploadBodies_data() {
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("stored"); // null: no file may be left

    const QByteArray hello = form("hello");
    QTest::newRow("browser form") << length(hello.size()) << hello << 200 << QByteArray("hello");
    const QByteArray bare = formWithoutLastLineEnd("hello");
    QTest::newRow("no CR LF after the closing delimiter")
        << length(bare.size()) << bare << 200 << QByteArray("hello");
    // The last nine bytes of this body start with the file's own CR LF. Taking that for the line
    // end before the delimiter would cut the file to "ab".
    const QByteArray crlf = formWithoutLastLineEnd("ab\r\n");
    QTest::newRow("no CR LF after it, file ends in CR LF")
        << length(crlf.size()) << crlf << 200 << QByteArray("ab\r\n");
    // Subtracting nine closing bytes where seven were sent would put these sizes at -2, -1, 0 and
    // 1, so the smallest files test the point where that calculation drops below zero.
    for (const QByteArray &data : {QByteArray(""), QByteArray("x"), QByteArray("xy"), QByteArray("xyz")}) {
        const QByteArray small = formWithoutLastLineEnd(data);
        QTest::addRow("%d bytes without the last CR LF", int(data.size()))
            << length(small.size()) << small << 200 << data;
    }
    const QByteArray empty = form("");
    QTest::newRow("empty file") << length(empty.size()) << empty << 200 << QByteArray("");
    // mid(5) drops the original "--B\r\n" so that the padded line replaces it. The blanks must not
    // be taken as part of the delimiter, or the closing "--B--" would no longer match.
    const QByteArray padded = "--B \t\r\n" + hello.mid(5);
    QTest::newRow("blanks after the first delimiter")
        << length(padded.size()) << padded << 200 << QByteArray("hello");
    QTest::newRow("the same length twice")
        << length(hello.size()) + length(hello.size()) << hello << 200 << QByteArray("hello");

    QTest::newRow("no Content-Length") << QByteArray() << hello << 411 << QByteArray();
    QTest::newRow("Content-Length 0") << length(0) << hello << 400 << QByteArray();
    QTest::newRow("negative") << QByteArray("Content-Length: -5\r\n") << hello << 400 << QByteArray();
    QTest::newRow("not a number") << QByteArray("Content-Length: 12abc\r\n") << hello << 400 << QByteArray();
    // One more than the largest qint64, so the number can't be represented and must be refused
    // rather than wrapped to a negative one.
    QTest::newRow("past 2^63") << QByteArray("Content-Length: 9223372036854775808\r\n") << hello << 400
                               << QByteArray();
    QTest::newRow("two lengths") << length(hello.size()) + length(hello.size() + 1) << hello << 400
                                 << QByteArray();
    // Answered at once: the reader never waits for bytes beyond the announced length.
    QTest::newRow("five bytes of text/plain")
        << "Content-Type: text/plain\r\n" + length(5) << QByteArray("hello") << 400 << QByteArray();
    // The whole form is sent, but 20 bytes end at "Content-Disposi". What lies beyond the
    // announced length must not help to complete the head.
    QTest::newRow("length ends inside the part head") << length(20) << hello << 400 << QByteArray();
    // The shortest closing sequence, CR LF and "--B--", needs seven bytes, and three are left
    // after the head.
    QTest::newRow("no room for the closing delimiter")
        << length(partHead.size() + 3) << hello << 400 << QByteArray();
    const QByteArray other = partHead + "hello\r\n--C--\r\n";
    QTest::newRow("ends with another delimiter") << length(other.size()) << other << 400 << QByteArray();
    // An empty file with a seven-byte ending, small enough to be judged together with the part
    // head. The row above reaches the same refusal after file data has been read.
    const QByteArray otherSmall = partHead + "\r\n--C--";
    QTest::newRow("small body, another delimiter")
        << length(otherSmall.size()) << otherSmall << 400 << QByteArray();
    // One chunk with its size in hexadecimal, then the zero-size chunk that ends the body. The
    // encoding is refused with 501, also when a Content-Length comes with it.
    const QByteArray chunked = QByteArray::number(hello.size(), 16) + "\r\n" + hello + "\r\n0\r\n\r\n";
    QTest::newRow("chunked") << QByteArray("Transfer-Encoding: chunked\r\n") << chunked << 501
                             << QByteArray();
    QTest::newRow("chunked with a Content-Length")
        << "Transfer-Encoding: chunked\r\n" + length(chunked.size()) << chunked << 501 << QByteArray();
}

void TestRequest::uploadBodies() {
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, stored);
    // The client keeps its side open: an answer that waited for more would not come.
    const HttpAnswer answer(send("POST /upload HTTP/1.1\r\n" + headers + "\r\n" + body));
    // "HTTP/1.1 " is nine characters long, so the three after it are the status code.
    QCOMPARE(answer.statusLine.mid(9, 3).toInt(), status);
    const QStringList files = QDir(uploadDir).entryList(QDir::Files | QDir::Hidden);
    if (stored.isNull()) {
        QCOMPARE(answer.body.left(4), QByteArray::number(status) + ' ');
        QCOMPARE(files, QStringList());
        return;
    }
    QCOMPARE(files, QStringList{QStringLiteral("f.bin")});
    QFile file(uploadDir + files.first());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), stored);
    QMutexLocker lock(&seenMutex);
    // The size reported to the handler is the final one: 5 for "hello" even when the last CR LF is
    // absent.
    QCOMPARE(seenUpload.getFileSize(), qint64(stored.size()));
}

// The sizes before and after reading differ where the stream may correct itself. Found starts at 3
// for "hello" without the last CR LF and ends at 5; Announced has to keep the 3 it gave out.
void TestRequest::uploadStreamEnds_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("announced");
    QTest::addColumn<qint64>("sizeBefore");
    QTest::addColumn<QByteArray>("delivered"); // null: the last read fails
    QTest::addColumn<qint64>("sizeAfter");
    QTest::newRow("browser form, size announced")
        << form("hello") << true << qint64(5) << QByteArray("hello") << qint64(5);
    QTest::newRow("browser form, size found")
        << form("hello") << false << qint64(5) << QByteArray("hello") << qint64(5);
    // A relay told the peer 3 bytes; sending those as the whole file would lose two.
    QTest::newRow("no last CR LF, size announced")
        << formWithoutLastLineEnd("hello") << true << qint64(3) << QByteArray() << qint64(3);
    QTest::newRow("no last CR LF, size found")
        << formWithoutLastLineEnd("hello") << false << qint64(3) << QByteArray("hello") << qint64(5);
    // A body this small is judged with its part head: the size is exact at once.
    QTest::newRow("one byte, no last CR LF, size announced")
        << formWithoutLastLineEnd("x") << true << qint64(1) << QByteArray("x") << qint64(1);
}

void TestRequest::uploadStreamEnds() {
    QFETCH(QByteArray, body);
    QFETCH(bool, announced);
    QFETCH(qint64, sizeBefore);
    QFETCH(QByteArray, delivered);
    QFETCH(qint64, sizeAfter);
    int fds[2];
    QCOMPARE(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    QCOMPARE(::send(fds[0], body.constData(), size_t(body.size()), 0), ssize_t(body.size()));
    TCPClient client(fds[1]);
    UploadInputStream stream(&client, body.size(),
                             announced ? UploadInputStream::FileEnd::Announced
                                       : UploadInputStream::FileEnd::Found);
    QCOMPARE(stream.getFileSize(), sizeBefore);
    QByteArray got;
    int n = 0;
    char buffer[2];
    // Small reads, so that the last one comes after several.
    while ((n = stream.read(buffer, sizeof buffer)) > 0)
        got.append(buffer, n);
    // n still holds the result that ended the loop: 0 for a proper end, -1 for a failure. The
    // failure must come before sizeBefore bytes were delivered, so a relay can't mistake them for
    // the complete file, and it must persist on the next read.
    if (delivered.isNull()) {
        QCOMPARE(n, -1);
        QVERIFY(got.size() < sizeBefore);
        QCOMPARE(stream.read(buffer, sizeof buffer), -1);
    } else {
        QCOMPARE(n, 0);
        QCOMPARE(got, delivered);
    }
    QCOMPARE(stream.getFileSize(), sizeAfter);
    // Holds for the failing row too: its closing delimiter is intact, and the read fails over the
    // announced size.
    QVERIFY(!stream.endIsBroken());
    client.close();
    ::close(fds[0]);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file has to be included
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestRequest)
#include "tst_request.moc"
