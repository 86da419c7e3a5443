// Archive builds through the program's own TCP port (run under `unshare -n`):
// while an address has its two builds running, its next archive request is
// refused at once with 429, another address still gets its archive, and with
// every place taken the answer is 503; the page is told why in a short text.
#include "app/web/archivefolder.h"
#include "support/loopbackhttp.h"
#include "webhub.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr quint16 tcpPort = 25876;

QByteArray post(const QByteArray &path, const QByteArray &body) {
    return "POST " + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
           body;
}

HttpAnswer askFrom(const QByteArray &source, const QByteArray &request) {
    RawConnection connection(tcpPort, source.constData());
    connection.send(request);
    return HttpAnswer(connection.readAll(20000));
}

} // namespace

class TestArchiveHub : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void buildsPerAddress_data();
    void buildsPerAddress();

private:
    QTemporaryDir home;
    std::unique_ptr<WebHub> web;
};

void TestArchiveHub::initTestCase() {
    QVERIFY(home.isValid());
    qputenv("HOME", home.path().toUtf8());
    web = std::make_unique<WebHub>(tcpPort, 24593);
    QTRY_VERIFY_WITH_TIMEOUT(
        HttpAnswer(exchange(tcpPort, "GET /hello HTTP/1.1\r\n\r\n")).statusLine.startsWith("HTTP/1.1 200"),
        20000);
}

void TestArchiveHub::cleanupTestCase() {
    web.reset();
}

void TestArchiveHub::buildsPerAddress_data() {
    QTest::addColumn<QStringList>("building");
    QTest::addColumn<QByteArray>("route");
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<int>("expected");
    const QString a = QStringLiteral("127.0.0.1");
    const QString b = QStringLiteral("127.0.0.2");
    QTest::newRow("one build of the address")
        << QStringList{a} << QByteArray("/compressFiles") << a.toLatin1() << 200;
    QTest::newRow("two builds of the address")
        << QStringList{a, a} << QByteArray("/compressFiles") << a.toLatin1() << 429;
    QTest::newRow("gallery, two builds of the address")
        << QStringList{a, a} << QByteArray("/compressMedias") << a.toLatin1() << 429;
    QTest::newRow("another address meanwhile")
        << QStringList{a, a} << QByteArray("/compressFiles") << b.toLatin1() << 200;
    QTest::newRow("every place taken")
        << QStringList{a, a, b, b} << QByteArray("/compressFiles") << QByteArray("127.0.0.3") << 503;
}

void TestArchiveHub::buildsPerAddress() {
    QFETCH(QStringList, building);
    QFETCH(QByteArray, route);
    QFETCH(QByteArray, from);
    QFETCH(int, expected);
    ArchiveFolder &folder = ArchiveFolder::instance();
    QStringList held;
    for (const QString &address : building) {
        QString name;
        QCOMPARE(folder.begin(address, name), ArchiveFolder::Refusal::None);
        held << name;
    }
    const HttpAnswer answer = askFrom(from, post(route, "{\"list\":[]}"));
    for (const QString &name : held)
        folder.abandon(name);

    QCOMPARE(answer.statusLine.mid(9, 3).toInt(), expected);
    if (expected == 200) {
        const QByteArray name =
            QJsonDocument::fromJson(answer.body).object().value("tempFile").toString().toUtf8();
        QVERIFY(ArchiveFolder::isArchiveName(QString::fromUtf8(name)));
        const HttpAnswer download =
            askFrom(from, "GET /downloadZipFile?tempFile=" + name + " HTTP/1.1\r\n\r\n");
        QVERIFY(download.body.startsWith("PK"));
    } else {
        QCOMPARE(answer.header("Content-Type"), QByteArray("text/plain; charset=UTF-8"));
        QCOMPARE(QString::fromUtf8(answer.body), QStringLiteral("打包任务过多，请稍后再试"));
    }
    // Once the builds are done the address is served again.
    const HttpAnswer again = askFrom(from, post(route, "{\"list\":[]}"));
    QVERIFY2(again.statusLine.startsWith("HTTP/1.1 200"), again.statusLine.constData());
}

QTEST_MAIN(TestArchiveHub)
#include "archive_hub.moc"
