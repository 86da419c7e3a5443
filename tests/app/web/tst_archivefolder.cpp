// The bounds of the archive folder: its quota of bytes (before an archive
// begins and while it is written) over real HTTP, the places of one address
// and of all, and the removal of archives nobody fetched, by their age and
// state, by the sweep's own timer and at download.
#include "app/web/archivefolder.h"
#include "webfixture.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QTest>

#include <sys/stat.h>

using namespace WebFixture;

namespace {

constexpr qint64 minuteMs = 60 * 1000;

void writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

QByteArray randomBytes(qint64 size) {
    QByteArray bytes(int(size), Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

void age(const QString &path, qint64 ms) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addMSecs(-ms), QFileDevice::FileModificationTime));
}

QStringList left() {
    return QDir(ArchiveFolder::path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

void emptyFolder() {
    for (const QString &name : left())
        QFile::remove(ArchiveFolder::pathOf(name));
}

QByteArray listBody(const QStringList &paths) {
    return QJsonDocument(QJsonObject{{"list", QJsonArray::fromStringList(paths)}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

class TestArchiveFolder : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void room_data();
    void room();
    void quotaRefusal_data();
    void quotaRefusal();
    void places_data();
    void places();
    void sweep_data();
    void sweep();
    void removedWithoutRequests();
    void expiredArchiveIsNotServed();
    void folderIsPrivate_data();
    void folderIsPrivate();

private:
    QTemporaryDir home;
    QTemporaryDir tree;
    std::unique_ptr<Service> service;
    // Names this test took from the folder, given back by cleanup().
    QStringList taken;
};

void TestArchiveFolder::initTestCase() {
    QVERIFY(home.isValid() && tree.isValid());
    initSettings(home);
    setOpenWebService(true);
}

void TestArchiveFolder::init() {
    ArchiveFolder::instance().setBudget(ArchiveFolder::Budget());
    emptyFolder();
    service = std::make_unique<Service>();
}

void TestArchiveFolder::cleanup() {
    service.reset();
    for (const QString &name : taken)
        ArchiveFolder::instance().abandon(name);
    taken.clear();
    ArchiveFolder::instance().setBudget(ArchiveFolder::Budget());
    emptyFolder();
}

void TestArchiveFolder::room_data() {
    QTest::addColumn<qint64>("freeBytes");
    QTest::addColumn<qint64>("usedBytes");
    QTest::addColumn<qint64>("ownBytes");
    QTest::addColumn<bool>("expected");
    // A ceiling of 1000 bytes for the other archives, and half of the space.
    QTest::newRow("empty folder, ample disk") << qint64(10000) << qint64(0) << qint64(0) << true;
    QTest::newRow("others at the ceiling, none begins")
        << qint64(10000) << qint64(1000) << qint64(0) << false;
    QTest::newRow("one archive past the ceiling, ample disk")
        << qint64(10000) << qint64(4000) << qint64(4000) << true;
    QTest::newRow("others past the ceiling stop a growing one")
        << qint64(10000) << qint64(2500) << qint64(1500) << false;
    QTest::newRow("one archive at half the space") << qint64(300) << qint64(300) << qint64(300) << false;
    QTest::newRow("archives count as free space") << qint64(400) << qint64(200) << qint64(200) << true;
    QTest::newRow("no free space") << qint64(0) << qint64(0) << qint64(0) << false;
    QTest::newRow("free space unknown, the ceiling holds the folder")
        << qint64(-1) << qint64(1200) << qint64(1200) << false;
}

void TestArchiveFolder::room() {
    QFETCH(qint64, freeBytes);
    QFETCH(qint64, usedBytes);
    QFETCH(qint64, ownBytes);
    QFETCH(bool, expected);
    ArchiveFolder::Budget budget;
    budget.ceilingBytes = 1000;
    budget.freeSharePercent = 50;
    QCOMPARE(ArchiveFolder::hasRoom(budget, freeBytes, usedBytes, ownBytes), expected);
}

void TestArchiveFolder::quotaRefusal_data() {
    QTest::addColumn<QByteArray>("route");
    QTest::addColumn<qint64>("fileBytes");
    QTest::addColumn<qint64>("ceiling");
    QTest::addColumn<qint64>("waitingBytes");
    QTest::addColumn<int>("expected");
    constexpr qint64 mib = 1024 * 1024;
    QTest::newRow("archive within the quota")
        << QByteArray("/compressFiles") << qint64(64 * 1024) << mib << qint64(0) << 200;
    QTest::newRow("folder full before it begins")
        << QByteArray("/compressFiles") << qint64(0) << qint64(1000) << qint64(1000) << 507;
    QTest::newRow("gallery archive, folder full")
        << QByteArray("/compressMedias") << qint64(0) << qint64(1000) << qint64(1000) << 507;
    // The disk has room: the ceiling bounds only the other archives.
    QTest::newRow("one archive past the ceiling")
        << QByteArray("/compressFiles") << 6 * mib << mib << qint64(0) << 200;
}

void TestArchiveFolder::quotaRefusal() {
    QFETCH(QByteArray, route);
    QFETCH(qint64, fileBytes);
    QFETCH(qint64, ceiling);
    QFETCH(qint64, waitingBytes);
    QFETCH(int, expected);
    ArchiveFolder::Budget budget;
    budget.ceilingBytes = ceiling;
    ArchiveFolder::instance().setBudget(budget);
    const QString waiting = ArchiveFolder::pathOf(QStringLiteral("0123456789abcdef0123456789abcdef.zip"));
    if (waitingBytes > 0)
        writeFile(waiting, QByteArray(int(waitingBytes), 'w'));
    QStringList paths;
    if (fileBytes > 0) {
        paths << tree.filePath(QStringLiteral("chosen.bin"));
        writeFile(paths.first(), randomBytes(fileBytes));
    }
    const QStringList before = left();

    const HttpAnswer answer = service->ask(post(route, listBody(paths)));
    QCOMPARE(status(answer), expected);
    if (expected == 200) {
        const QString name = json(answer.body).value("tempFile").toString();
        QVERIFY(ArchiveFolder::isArchiveName(name));
        QVERIFY(QFileInfo(ArchiveFolder::pathOf(name)).size() > fileBytes);
        QCOMPARE(status(service->ask(get("/downloadZipFile?tempFile=" + name.toUtf8()))), 200);
    } else {
        QCOMPARE(answer.header("Content-Type"), QByteArray("text/plain; charset=UTF-8"));
        QCOMPARE(QString::fromUtf8(answer.body), QStringLiteral("打包空间不足，请稍后再试"));
    }
    // A refused or stopped archive leaves nothing behind.
    QCOMPARE(left(), before);
}

void TestArchiveFolder::places_data() {
    QTest::addColumn<QStringList>("building");
    QTest::addColumn<QStringList>("waiting");
    QTest::addColumn<bool>("downloaded");
    QTest::addColumn<QString>("asking");
    QTest::addColumn<int>("expected");
    const QString a = QStringLiteral("192.168.1.10");
    const QString b = QStringLiteral("192.168.1.11");
    const QString c = QStringLiteral("fe80::1");
    const int none = int(ArchiveFolder::Refusal::None);
    const int addressBusy = int(ArchiveFolder::Refusal::AddressBusy);
    const int allBusy = int(ArchiveFolder::Refusal::AllBusy);
    // Two builds per address and four in all; two waiting per address and three in all.
    QTest::newRow("first build") << QStringList() << QStringList() << false << a << none;
    QTest::newRow("second build of an address") << QStringList{a} << QStringList() << false << a << none;
    QTest::newRow("third build of an address")
        << QStringList{a, a} << QStringList() << false << a << addressBusy;
    QTest::newRow("another address meanwhile") << QStringList{a, a} << QStringList() << false << b << none;
    QTest::newRow("every build place taken")
        << QStringList{a, a, b, b} << QStringList() << false << c << allBusy;
    QTest::newRow("an address's waiting share")
        << QStringList() << QStringList{a, a} << false << a << addressBusy;
    QTest::newRow("every waiting place taken")
        << QStringList() << QStringList{a, b, b} << false << c << allBusy;
    QTest::newRow("downloads free the places") << QStringList() << QStringList{a, a} << true << a << none;
}

void TestArchiveFolder::places() {
    QFETCH(QStringList, building);
    QFETCH(QStringList, waiting);
    QFETCH(bool, downloaded);
    QFETCH(QString, asking);
    QFETCH(int, expected);
    ArchiveFolder &folder = ArchiveFolder::instance();
    ArchiveFolder::Budget budget;
    budget.buildsPerAddress = 2;
    budget.buildsInAll = 4;
    budget.waitingPerAddress = 2;
    budget.waitingInAll = 3;
    folder.setBudget(budget);
    QString name;
    for (const QString &address : building) {
        QCOMPARE(folder.begin(address, name), ArchiveFolder::Refusal::None);
        taken << name;
    }
    for (const QString &address : waiting) {
        QCOMPARE(folder.begin(address, name), ArchiveFolder::Refusal::None);
        taken << name;
        writeFile(ArchiveFolder::pathOf(name), "PK");
        folder.finish(name);
        if (downloaded) {
            QVERIFY(!folder.claim(name).isEmpty());
            folder.release(name);
        }
    }
    name.clear();
    QCOMPARE(int(folder.begin(asking, name)), expected);
    QCOMPARE(name.isEmpty(), expected != int(ArchiveFolder::Refusal::None));
    if (!name.isEmpty())
        taken << name;
}

void TestArchiveFolder::sweep_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<qint64>("ageMs");
    QTest::addColumn<bool>("kept");
    // Archives not fetched within ten minutes go.
    QTest::newRow("waiting, just made") << "waiting" << qint64(0) << true;
    QTest::newRow("waiting, nine minutes") << "waiting" << 9 * minuteMs << true;
    QTest::newRow("waiting, eleven minutes") << "waiting" << 11 * minuteMs << false;
    QTest::newRow("being built, however long") << "building" << 60 * minuteMs << true;
    QTest::newRow("being sent, however long") << "sending" << 60 * minuteMs << true;
    QTest::newRow("earlier run, just made") << "earlier" << qint64(0) << true;
    QTest::newRow("earlier run, eleven minutes") << "earlier" << 11 * minuteMs << false;
    QTest::newRow("earlier run's send, eleven minutes") << "earlier sending" << 11 * minuteMs << false;
    QTest::newRow("not an archive, a day") << "other" << 24 * 60 * minuteMs << true;
}

void TestArchiveFolder::sweep() {
    QFETCH(QString, state);
    QFETCH(qint64, ageMs);
    QFETCH(bool, kept);
    ArchiveFolder &folder = ArchiveFolder::instance();
    QString name = QStringLiteral("00000000000000000000000000000001.zip");
    QString file;
    if (state == "earlier") {
        file = ArchiveFolder::pathOf(name);
    } else if (state == "earlier sending") {
        file = ArchiveFolder::pathOf("sending-" + name);
    } else if (state == "other") {
        file = ArchiveFolder::pathOf(QStringLiteral("notes.txt"));
    } else {
        QCOMPARE(folder.begin(QStringLiteral("192.168.1.10"), name), ArchiveFolder::Refusal::None);
        taken << name;
        file = ArchiveFolder::pathOf(name);
    }
    writeFile(file, "PK");
    if (state == "waiting" || state == "sending")
        folder.finish(name);
    if (state == "sending") {
        file = folder.claim(name);
        QVERIFY(!file.isEmpty());
    }
    age(file, ageMs);
    folder.removeExpired();
    QCOMPARE(QFile::exists(file), kept);
}

void TestArchiveFolder::removedWithoutRequests() {
    ArchiveFolder::Budget budget;
    budget.keepForMs = 300;
    budget.sweepEveryMs = 50;
    ArchiveFolder::instance().setBudget(budget);
    // A new web service sweeps at the pace of the budget it finds.
    service = std::make_unique<Service>();
    const QString name =
        json(service->ask(post("/compressFiles", listBody({}))).body).value("tempFile").toString();
    QVERIFY(ArchiveFolder::isArchiveName(name));
    QVERIFY(QFile::exists(ArchiveFolder::pathOf(name)));
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(ArchiveFolder::pathOf(name)), 10000);
    QCOMPARE(status(service->ask(get("/downloadZipFile?tempFile=" + name.toUtf8()))), 404);
}

void TestArchiveFolder::expiredArchiveIsNotServed() {
    const QString name =
        json(service->ask(post("/compressFiles", listBody({}))).body).value("tempFile").toString();
    QVERIFY(ArchiveFolder::isArchiveName(name));
    age(ArchiveFolder::pathOf(name), 11 * minuteMs);
    // Before the next sweep of the timer: the download itself removes it.
    QCOMPARE(status(service->ask(get("/downloadZipFile?tempFile=" + name.toUtf8()))), 404);
    QCOMPARE(left(), QStringList());
}

void TestArchiveFolder::folderIsPrivate_data() {
    QTest::addColumn<int>("modeBefore");
    QTest::newRow("made by the archive") << -1;
    QTest::newRow("left open to others") << 0755;
}

void TestArchiveFolder::folderIsPrivate() {
    QFETCH(int, modeBefore);
    const QByteArray folder = QFile::encodeName(ArchiveFolder::path());
    QVERIFY(QDir(ArchiveFolder::path()).removeRecursively());
    if (modeBefore >= 0) {
        QVERIFY(QDir().mkpath(ArchiveFolder::path()));
        QVERIFY(::chmod(folder.constData(), mode_t(modeBefore)) == 0);
    }
    // Archives copy files that may be their owner's alone.
    const QString name =
        json(service->ask(post("/compressFiles", listBody({}))).body).value("tempFile").toString();
    QVERIFY(ArchiveFolder::isArchiveName(name));
    struct stat st {};
    QVERIFY(::stat(folder.constData(), &st) == 0);
    QCOMPARE(QString::number(st.st_mode & 07777, 8), QStringLiteral("700"));
}

QTEST_MAIN(TestArchiveFolder)
#include "tst_archivefolder.moc"
