// ZIP archives as other tools read them: Python's zipfile and `unzip -t` take
// the names, flags, modes, times, Zip64 records and bytes that the writer and
// the folder walk produce.
#include "app/web/composezip.h"
#include "app/web/zipwriter.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// What two independent readers say about an archive. Both verdicts start as false, so a tool that
// cannot be started counts as a failure.
struct Checked {
    bool ok = false;      // zipfile opened it and every CRC matched
    bool unzipOk = false; // `unzip -t` found no error
    // The full number of entries, also where entries holds just the first 50. names() and entry()
    // therefore suit small archives, and manyEntriesUseZip64 compares this number instead.
    int count = 0;
    QJsonArray entries; // at most the first 50
    // An unknown name gives an empty object, whose numbers then read as 0.
    QJsonObject entry(const QString &name) const {
        for (const QJsonValue &value : entries) {
            if (value.toObject().value("name").toString() == name)
                return value.toObject();
        }
        return {};
    }
    // Sorted, so the expected lists do not depend on the order in which the folder walk meets the
    // files.
    QStringList names() const {
        QStringList list;
        for (const QJsonValue &value : entries)
            list << value.toObject().value("name").toString();
        list.sort();
        return list;
    }
};

// Runs the checking script, whose path is set at build time, and then unzip on the same archive.
// Each may take five minutes, which leaves time for the archive of more than 4 GiB.
Checked check(const QString &archive) {
    Checked result;
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral(QUILLMAR_ZIPCHECK), archive});
    if (python.waitForFinished(300000) && python.exitCode() == 0) {
        const QJsonObject out = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
        // The script reports null here when it finds no damaged entry. A missing key is undefined
        // and not null in Qt, so output without it, or output that is no JSON, does not pass.
        result.ok = out.value("bad").isNull();
        result.count = out.value("count").toInt();
        result.entries = out.value("entries").toArray();
    }
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-tqq"), archive});
    // The exit code means nothing after a crash, so a normal exit is asked for as well.
    result.unzipOk =
        unzip.waitForFinished(300000) && unzip.exitStatus() == QProcess::NormalExit && unzip.exitCode() == 0;
    return result;
}

void writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

} // namespace

// Apart from failuresAreReported, each test writes an archive and passes it to check once the
// writer has closed it, since the central directory that readers need stands at the end of a ZIP
// file.
class TestZipWriter : public QObject {
    Q_OBJECT
private slots:
    void entryNames_data();
    void entryNames();
    void folderTree();
    void fileEntryAttributes();
    void archiveFolderIsSkipped();
    void emptyArchive();
    void manyEntriesUseZip64();
    void largeEntryUsesZip64();
    void failuresAreReported();
};

// Stored names keep their folders but lose what could lead an unpacker elsewhere: a leading slash
// is dropped and a backslash becomes an underscore.
void TestZipWriter::entryNames_data() {
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("stored");
    QTest::newRow("plain") << "x.txt"
                           << "x.txt";
    QTest::newRow("folders") << "sub/deeper/x.txt"
                             << "sub/deeper/x.txt";
    QTest::newRow("backslash in a name") << "a\\b"
                                         << "a_b";
    // Some systems read a backslash as a folder separator. Given as ..\..\x, the name is stored as
    // the single harmless part .._.._x.
    QTest::newRow("backslash climbing") << "..\\..\\x"
                                        << ".._.._x";
    QTest::newRow("leading slash") << "/etc/x"
                                   << "etc/x";
    QTest::newRow("chinese") << QStringLiteral("文件/中文.txt") << QStringLiteral("文件/中文.txt");
}

void TestZipWriter::entryNames() {
    QFETCH(QString, given);
    QFETCH(QString, stored);
    QTemporaryDir dir;
    const QString archive = dir.filePath("a.zip");
    ZipWriter zip;
    QVERIFY(zip.open(archive));
    // An entry is opened with its size, here the 3 bytes of abc, then written and closed before
    // the archive itself is closed.
    QVERIFY(zip.entryOpen(given, QDateTime::currentDateTime(), false, 3));
    QVERIFY(zip.entryWrite("abc", 3));
    QVERIFY(zip.entryClose());
    QVERIFY(zip.close());
    const Checked result = check(archive);
    QVERIFY(result.ok);
    QVERIFY(result.unzipOk);
    QCOMPARE(result.names(), QStringList{stored});
    // Bit 11: the name is UTF-8, whatever its characters.
    QVERIFY(result.entry(stored).value("flags").toInt() & 0x800);
}

void TestZipWriter::folderTree() {
    QTemporaryDir dir;
    const QString root = dir.filePath("d");
    writeFile(root + "/x.txt", "x");
    writeFile(root + "/sub/a.txt", "aaaa");
    writeFile(root + "/sub/deeper/b.txt", QByteArray(100000, 'b'));
    writeFile(root + QStringLiteral("/sub/中文.txt"), "zh");
    writeFile(root + "/sub/a\\b", "slash");
    writeFile(root + "/sub/.hidden", "h");
    // An empty folder leaves no trace in the archive; it is missing from the expected names.
    QDir().mkpath(root + "/sub/empty");
    // A link back up (a loop), a link to a file, and a FIFO that nobody writes.
    QVERIFY(QFile::link(root + "/sub", root + "/sub/deeper/loop"));
    QVERIFY(QFile::link(root + "/x.txt", root + "/sub/linked.txt"));
    QCOMPARE(::mkfifo(QFile::encodeName(root + "/sub/fifo").constData(), 0644), 0);

    const QString archive = dir.filePath("t.zip");
    ZipWriter zip;
    QVERIFY(zip.open(archive));
    // As for a chosen folder d/sub: names relative to d.
    const int prefix = root.size() + 1;
    QVERIFY(composeZip(zip, prefix, root + "/sub"));
    QVERIFY(composeZip(zip, prefix, root + "/x.txt"));
    QVERIFY(zip.close());

    const Checked result = check(archive);
    QVERIFY(result.ok);
    QVERIFY(result.unzipOk);
    // Not listed are the hidden file, the empty folder, the folder link that would loop and the
    // FIFO, which would block a reader. The link to a file is packed under its own name.
    QCOMPARE(result.names(), (QStringList{"sub/a.txt", "sub/a_b", "sub/deeper/b.txt", "sub/linked.txt",
                                          QStringLiteral("sub/中文.txt"), "x.txt"}));
    QCOMPARE(result.entry("sub/deeper/b.txt").value("size").toInt(), 100000);
    // One byte is the content of x.txt, so the link is followed; storing the link itself would
    // give the length of its target path.
    QCOMPARE(result.entry("sub/linked.txt").value("size").toInt(), 1);
}

void TestZipWriter::fileEntryAttributes() {
    QTemporaryDir dir;
    writeFile(dir.filePath("plain.txt"), "p");
    writeFile(dir.filePath("run.sh"), "#!/bin/sh\n");
    // Gives the owner alone read, write and execute rights, to show below that the rights are not
    // copied as they are.
    QFile::setPermissions(dir.filePath("run.sh"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // ZIP stores times in steps of two seconds, so an odd second would not come back unchanged.
    const QDateTime when(QDate(2021, 3, 4), QTime(5, 6, 8));
    // The time is set last, since writing the content would change it again.
    for (const char *name : {"plain.txt", "run.sh"}) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(when, QFileDevice::FileModificationTime));
    }
    const QString archive = dir.filePath("a.zip");
    ZipWriter zip;
    QVERIFY(zip.open(archive));
    QVERIFY(zip.addFile("plain.txt", dir.filePath("plain.txt")));
    QVERIFY(zip.addFile("run.sh", dir.filePath("run.sh")));
    // A file gone before packing becomes an empty entry.
    QVERIFY(zip.addFile("gone.txt", dir.filePath("gone.txt")));
    QVERIFY(zip.close());

    const Checked result = check(archive);
    QVERIFY(result.ok);
    QVERIFY(result.unzipOk);
    const QJsonObject plain = result.entry("plain.txt");
    QCOMPARE(plain.value("creator").toInt(), 3); // Unix
    QCOMPARE(plain.value("mode").toInt(), 0100644);
    // Files get one of two modes, decided by the execute right: run.sh is 0700 on disk and 0755 in
    // the archive, plain.txt becomes 0644. The leading 0100000 marks a regular file.
    QCOMPARE(result.entry("run.sh").value("mode").toInt(), 0100755);
    QCOMPARE(plain.value("time").toArray(), (QJsonArray{2021, 3, 4, 5, 6, 8}));
    QCOMPARE(result.entry("gone.txt").value("size").toInt(), 0);
}

void TestZipWriter::archiveFolderIsSkipped() {
    QTemporaryDir dir;
    writeFile(dir.filePath("root/a.txt"), "a");
    writeFile(dir.filePath("root/.cache/old.zip"), "old");
    writeFile(dir.filePath("root/cachelike/b.txt"), "b");
    // The new archive lies inside the tree being packed, so without the skipped folder the walk
    // could meet the very file it is writing.
    const QString archive = dir.filePath("root/.cache/new.zip");
    ZipWriter zip;
    QVERIFY(zip.open(archive));
    // The last argument names the folder to leave out. The prefix covers the temporary folder and
    // its slash, so names begin with root/.
    QVERIFY(composeZip(zip, dir.path().size() + 1, dir.filePath("root"), dir.filePath("root/.cache")));
    QVERIFY(zip.close());
    const Checked result = check(archive);
    QVERIFY(result.ok);
    QCOMPARE(result.names(), (QStringList{"root/a.txt", "root/cachelike/b.txt"}));
}

void TestZipWriter::emptyArchive() {
    QTemporaryDir dir;
    const QString archive = dir.filePath("e.zip");
    ZipWriter zip;
    QVERIFY(zip.open(archive));
    QVERIFY(zip.close());
    const Checked result = check(archive);
    // unzip ends with a warning code for an archive without entries, so only the verdict of
    // zipfile is checked here.
    QVERIFY(result.ok);
    QCOMPARE(result.count, 0);
}

void TestZipWriter::manyEntriesUseZip64() {
    QTemporaryDir dir;
    const QString archive = dir.filePath("many.zip");
    // The classic end record counts entries in 16 bits, up to 65535. With 65 more than that, the
    // true count fits only in the Zip64 records.
    const int count = 65600;
    {
        ZipWriter zip;
        QVERIFY(zip.open(archive));
        const QDateTime now = QDateTime::currentDateTime();
        for (int i = 0; i < count; ++i) {
            QVERIFY(zip.entryOpen(QStringLiteral("f/%1").arg(i), now, false, 1));
            QVERIFY(zip.entryWrite("x", 1));
            QVERIFY(zip.entryClose());
        }
        QCOMPARE(zip.entryCount(), qint64(count));
        QVERIFY(zip.close());
    }
    const Checked result = check(archive);
    QVERIFY(result.ok);
    QVERIFY(result.unzipOk);
    QCOMPARE(result.count, count);
}

void TestZipWriter::largeEntryUsesZip64() {
    QTemporaryDir dir;
    const QString archive = dir.filePath("large.zip");
    // 4294967296 + 4096 = 4294971392 bytes, just beyond what the 32-bit size fields of a classic
    // entry can hold. The cast keeps the shift from overflowing int.
    const qint64 size = (qint64(4) << 30) + 4096;
    {
        ZipWriter zip;
        QVERIFY(zip.open(archive));
        // A small entry ahead of the big one, so that both kinds stand in one archive and the big
        // one does not start at offset 0.
        QVERIFY(zip.entryOpen("small-before.txt", QDateTime::currentDateTime(), false, 2));
        QVERIFY(zip.entryWrite("ab", 2));
        QVERIFY(zip.entryClose());
        QVERIFY(zip.entryOpen("big.bin", QDateTime::currentDateTime(), false, size));
        const QByteArray zeros(1 << 20, '\0');
        // Writes 4096 full blocks of 1 MiB and then a last one of 4096 bytes; qMin keeps that one
        // from passing the announced size.
        for (qint64 left = size; left > 0; left -= zeros.size())
            QVERIFY(zip.entryWrite(zeros.constData(), qMin<qint64>(left, zeros.size())));
        QVERIFY(zip.entryClose());
        QVERIFY(zip.close());
    }
    const Checked result = check(archive);
    QVERIFY(result.ok);
    QVERIFY(result.unzipOk);
    // The size does not fit an int. JSON numbers are doubles, which hold whole numbers exactly up
    // to 2^53.
    QCOMPARE(qint64(result.entry("big.bin").value("size").toDouble()), size);
}

// Before a successful open every call reports failure, and a failed open does not spoil the
// writer: the same object then opens a valid path.
void TestZipWriter::failuresAreReported() {
    QTemporaryDir dir;
    ZipWriter zip;
    QVERIFY(!zip.open(dir.filePath("missing/folder/a.zip")));
    QVERIFY(!zip.entryOpen("x", QDateTime::currentDateTime(), false, 0));
    QVERIFY(!zip.entryWrite("x", 1));
    QVERIFY(!zip.close());
    QVERIFY(zip.open(dir.filePath("a.zip")));
    // Writing outside an entry and an empty name are refused.
    QVERIFY(!zip.entryWrite("x", 1));
    QVERIFY(!zip.entryOpen("", QDateTime::currentDateTime(), false, 0));
    // With the leading slash dropped nothing is left of this name, so it counts as empty.
    QVERIFY(!zip.entryOpen("/", QDateTime::currentDateTime(), false, 0));
    // Refused calls leave the archive usable, so it still closes properly.
    QVERIFY(zip.close());
}

QTEST_GUILESS_MAIN(TestZipWriter)
#include "tst_zipwriter.moc"
