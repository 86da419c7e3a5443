// Uploads through the program's own TCP port (run under `unshare -n`): the hub
// with its web service answers bodies without a usable length with their own
// status and leaves no file, stores every byte whichever way the closing
// delimiter ends, answers a body shorter than a part head at once, tells the
// browser when a relay delivered nothing, and serves only exact GET and POST.
#include "core/device.h"
#include "support/loopbackhttp.h"
#include "webhub.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr quint16 tcpPort = 25867;
// In the online map, but nothing of this namespace can send to it.
const QByteArray unreachable = "127.0.0.1:1";

const QByteArray partHead = "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"u.bin\"\r\n"
                            "Content-Type: application/octet-stream\r\n\r\n";

QByteArray length(qint64 n) {
    return "Content-Length: " + QByteArray::number(n) + "\r\n";
}

QByteArray upload(const QByteArray &target, const QByteArray &headers, const QByteArray &body) {
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n" + body;
}

QByteArray utf8(const char *text) {
    return QString::fromUtf8(text).toUtf8();
}

} // namespace

class TestUploadHub : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void uploads_data();
    void uploads();
    void methodsServedExactly_data();
    void methodsServedExactly();

private:
    QString uploadFolder() const {
        return Config::instance()->snapshot().filePath + QStringLiteral("网页收到的文件/");
    }

    QTemporaryDir home;
    std::unique_ptr<WebHub> service;
};

void TestUploadHub::initTestCase() {
    QVERIFY(home.isValid());
    qputenv("HOME", home.path().toUtf8());
    service = std::make_unique<WebHub>(tcpPort, 24584);
    setSetting([this](Config &c) { c.filePath = home.path() + QStringLiteral("/recv/"); });
    Device device;
    device.setDevIp(QStringLiteral("127.0.0.1"));
    device.setDevPort(1);
    device.setDevName(QStringLiteral("gone"));
    device.setDataVersion(3);
    service->hub->deviceManager.addDevice(device);
    QVERIFY(service->hub->copyOnLineDevices().count(unreachable.toStdString()) == 1);
    QTRY_VERIFY_WITH_TIMEOUT(
        HttpAnswer(exchange(tcpPort, "GET /hello HTTP/1.1\r\n\r\n")).body == QByteArray("ok"), 10000);
}

void TestUploadHub::init() {
    QDir(uploadFolder()).removeRecursively();
}

void TestUploadHub::cleanupTestCase() {
    service.reset();
}

void TestUploadHub::uploads_data() {
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("stored"); // null: no file, and the window hears nothing

    const QByteArray hello = partHead + "hello\r\n--B--\r\n";
    const QByteArray bare = partHead + "hello\r\n--B--";
    const QByteArray empty = partHead + "\r\n--B--\r\n";
    QTest::newRow("browser form") << QByteArray("/uploadFile") << length(hello.size()) << hello << 200
                                  << utf8("文件上传成功，大小: 5.0B") << QByteArray("hello");
    QTest::newRow("no CR LF after the closing delimiter")
        << QByteArray("/uploadFile") << length(bare.size()) << bare << 200 << utf8("文件上传成功，大小: 5.0B")
        << QByteArray("hello");
    QTest::newRow("empty file") << QByteArray("/uploadFile") << length(empty.size()) << empty << 200
                                << utf8("文件上传成功，大小: 0B") << QByteArray("");

    const QByteArray chunked = QByteArray::number(hello.size(), 16) + "\r\n" + hello + "\r\n0\r\n\r\n";
    for (const QByteArray &target : {QByteArray("/uploadFile"), "/chatUploadFile?address=" + unreachable}) {
        const char *route = target.startsWith("/upload") ? "upload" : "relay";
        QTest::addRow("%s: no Content-Length", route)
            << target << QByteArray() << hello << 411 << QByteArray("411 Length Required") << QByteArray();
        QTest::addRow("%s: Content-Length 0", route)
            << target << length(0) << hello << 400 << QByteArray("400 Bad Request") << QByteArray();
        QTest::addRow("%s: Content-Length past 2^63", route)
            << target << QByteArray("Content-Length: 9223372036854775808\r\n") << hello << 400
            << QByteArray("400 Bad Request") << QByteArray();
        // The browser keeps its side open: the answer must not wait for more.
        QTest::addRow("%s: five bytes of text/plain", route)
            << target << "Content-Type: text/plain\r\n" + length(5) << QByteArray("hello") << 400
            << QByteArray("400 Bad Request") << QByteArray();
        QTest::addRow("%s: chunked", route)
            << target << QByteArray("Transfer-Encoding: chunked\r\n") << chunked << 501
            << QByteArray("501 Not Implemented") << QByteArray();
        QTest::addRow("%s: chunked and Content-Length", route)
            << target << "Transfer-Encoding: chunked\r\n" + length(chunked.size()) << chunked << 501
            << QByteArray("501 Not Implemented") << QByteArray();
    }
    QTest::newRow("relay to a device it cannot reach")
        << "/chatUploadFile?address=" + unreachable << length(hello.size()) << hello << 500
        << utf8("文件上传失败") << QByteArray();
}

void TestUploadHub::uploads() {
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, stored);
    QSignalSpy started(service->window.get(), &QuillmarWindowSignals::sigRecviceFile);
    QSignalSpy ended(service->window.get(), &QuillmarWindowSignals::sigRecviceFileSuccess);
    RawConnection connection(tcpPort);
    connection.send(upload(target, headers, body));
    const HttpAnswer reply(connection.readAll(20000));
    QCOMPARE(reply.statusLine.mid(9, 3).toInt(), status);
    QCOMPARE(reply.body, answer);
    const QStringList files = QDir(uploadFolder()).entryList(QDir::Files | QDir::Hidden);
    if (stored.isNull()) {
        QCOMPARE(files, QStringList());
        QCOMPARE(started.count(), 0);
        QCOMPARE(ended.count(), 0);
        return;
    }
    QCOMPARE(files, QStringList{QStringLiteral("u.bin")});
    QFile file(uploadFolder() + files.first());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), stored);
    QCOMPARE(started.count(), 1);
    QCOMPARE(started.at(0).at(4).toLongLong(), qint64(stored.size()));
    QCOMPARE(ended.count(), 1);
    QCOMPARE(ended.at(0).at(1).toBool(), true);
}

void TestUploadHub::methodsServedExactly_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("body"); // empty: closed without an answer
    QTest::newRow("GET") << QByteArray("GET /hello HTTP/1.1\r\n\r\n") << QByteArray("ok");
    QTest::newRow("get") << QByteArray("get /hello HTTP/1.1\r\n\r\n") << QByteArray("ok");
    QTest::newRow("POST") << QByteArray("POST /hello HTTP/1.1\r\nContent-Length: 0\r\n\r\n")
                          << QByteArray("ok");
    QTest::newRow("GETS") << QByteArray("GETS /hello HTTP/1.1\r\n\r\n") << QByteArray();
    QTest::newRow("GETX for the page") << QByteArray("GETX / HTTP/1.1\r\n\r\n") << QByteArray();
    QTest::newRow("POSTX") << QByteArray("POSTX /hello HTTP/1.1\r\nContent-Length: 0\r\n\r\n")
                           << QByteArray();
    QTest::newRow("POSTX to an upload route")
        << QByteArray("POSTX /uploadFile HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello") << QByteArray();
    QTest::newRow("PUT, as before") << QByteArray("PUT /hello HTTP/1.1\r\n\r\n") << QByteArray();
}

void TestUploadHub::methodsServedExactly() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, body);
    const QByteArray reply = exchange(tcpPort, request);
    if (body.isEmpty())
        QCOMPARE(reply, QByteArray());
    else
        QCOMPARE(HttpAnswer(reply).body, body);
}

QTEST_MAIN(TestUploadHub)
#include "upload_hub.moc"
