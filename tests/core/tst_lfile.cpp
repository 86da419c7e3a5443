/*
 * Tests LFile as a value that describes one item to transfer, and the two folder walks that fill a
 * list with such items. The walks append the files they find and return the carried total plus the
 * file sizes. findFileNew() names files relative to a root, while findFile() gives bare names. The
 * walk tests build a small tree on disk, run a walk, then compare the total and the names in list
 * order. They also fix which entries are skipped and how links are followed.
 */
#include "core/lfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Creates missing parent folders and replaces an existing file. A failed check returns from this
// helper only, so the calling test marks the failure but carries on.
void writeFile(const QString &path, const QByteArray &content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(content), qint64(content.size()));
}

// Keeps the list order, so one comparison checks the names, their number and the sorting.
QStringList names(const std::vector<LFile> &list) {
    QStringList result;
    for (const LFile &item : list) {
        result << item.getFileName();
    }
    return result;
}

} // namespace

class TestLFile : public QObject {
    Q_OBJECT

private slots:
    void newItemDefaults();
    void setIsDirectorySetsFolderKind();
    void setByteArraySetsSource();
    void copyKeepsFlagAndSharesPointers();

    void walkNamesRelativeToRoot();
    void legacyWalkUsesBareNames();
    void walkItemsAreFreshFiles();
    void walkSortsIgnoringCase();
    void walkSkipsHiddenEntries();
    void walkSkipsSystemEntries();
    void walkOfEmptyFolders();
    void walkOfMissingFolder_data();
    void walkOfMissingFolder();
    void walkAddsToTotal();
    void walkRootSpellings_data();
    void walkRootSpellings();
    void walkFollowsLinkToOtherFolder();
    void walkStopsAtLinkLoop();

    void cancelWithoutStream();

private:
    // One folder serves all tests, so each builds its tree under its own name. A shared name would
    // add files to another test's totals.
    QTemporaryDir tmp;
};

void TestLFile::newItemDefaults() {
    const LFile item;
    QVERIFY(item.getFileId().isEmpty());
    QVERIFY(item.getByteArray().isEmpty());
    QVERIFY(item.getIoInter() == nullptr);
    QVERIFY(item.getPath().isEmpty());
    QVERIFY(item.getFileName().isEmpty());
    QCOMPARE(item.getFileSize(), mlong(0));
    QCOMPARE(item.getSubFileCount(), 0);
    QVERIFY(!item.isDirectory());
    QCOMPARE(item.getIndex(), 0);
    QVERIFY(item.getUuid().isEmpty());
    QVERIFY(item.getMioUtil() == nullptr);
    QVERIFY(item.getCustomDataStream() == nullptr);
    QVERIFY(item.isNextStep());
    QVERIFY(item.getFileList().empty());
    QCOMPARE(item.getMediaId(), mlong(-1));
    QCOMPARE(item.getType(), LFile::PATH);
    // 3003 is the kind of a new file item, and setIsDirectory(true) changes it to 3004.
    QCOMPARE(item.getFileType(), 3003);
    QCOMPARE(item.getProgress(), 0);
}

void TestLFile::setIsDirectorySetsFolderKind() {
    LFile item;
    item.setIsDirectory(true);
    QVERIFY(item.isDirectory());
    QCOMPARE(item.getFileType(), 3004);
    item.setIsDirectory(false);
    QVERIFY(!item.isDirectory());
    // Clearing the flag does not bring back 3003, so isDirectory() and the file type can disagree
    // after this call.
    QCOMPARE(item.getFileType(), 3004);
}

void TestLFile::setByteArraySetsSource() {
    LFile item;
    item.setByteArray(QByteArrayLiteral("\x89PNG"));
    // Setting the bytes also switches the source from PATH to BYTE_ARRAY, with no separate call.
    QCOMPARE(item.getType(), LFile::BYTE_ARRAY);
    QCOMPARE(item.getByteArray(), QByteArrayLiteral("\x89PNG"));
}

void TestLFile::copyKeepsFlagAndSharesPointers() {
    LFile child;
    child.setFileName(QStringLiteral("a.txt"));
    LFile folder;
    folder.setIsDirectory(true);
    folder.setFileList({child});
    // Only compared, never used.
    auto *socketObject = reinterpret_cast<MTCPClient *>(&child);
    folder.setMioUtil(socketObject);
    folder.setNextStep(false);

    LFile copy(folder);
    QVERIFY(!copy.isNextStep());
    QCOMPARE(copy.getMioUtil(), socketObject);
    QCOMPARE(copy.getFileType(), 3004);
    QCOMPARE(copy.getFileList().size(), size_t(1));
    // The file list is copied by value, so renaming the child in the copy leaves the original's
    // child as a.txt. The pointer compared above is shared instead.
    copy.getFileList().front().setFileName(QStringLiteral("b.txt"));
    QCOMPARE(folder.getFileList().front().getFileName(), QStringLiteral("a.txt"));

    LFile assigned;
    assigned = folder;
    QVERIFY(!assigned.isNextStep());
    assigned.setNextStep(true);
    QVERIFY(!folder.isNextStep());
}

void TestLFile::walkNamesRelativeToRoot() {
    const QString root = tmp.filePath(QStringLiteral("relative/a"));
    writeFile(root + "/x.txt", "abc");
    writeFile(root + "/sub/y.txt", "defg");
    std::vector<LFile> list;
    // The total is 3 bytes for x.txt plus 4 for sub/y.txt. The folder sub adds no item of its own,
    // it only shows up in the name of its file.
    QCOMPARE(LFile::findFileNew(list, 0, root, root), 7LL);
    QCOMPARE(names(list), QStringList({"sub/y.txt", "x.txt"}));
    QCOMPARE(list.at(0).getPath(), root + "/sub/y.txt");
    QCOMPARE(list.at(0).getFileSize(), mlong(4));
    QCOMPARE(list.at(1).getFileSize(), mlong(3));
}

void TestLFile::legacyWalkUsesBareNames() {
    const QString root = tmp.filePath(QStringLiteral("legacy/a"));
    writeFile(root + "/x.txt", "abc");
    writeFile(root + "/sub/deeper/y.txt", "defg");
    std::vector<LFile> list;
    QCOMPARE(LFile::findFile(list, 0, root), 7LL);
    // Bare names drop the folders in between, so two files in different folders could get the same
    // name. The full path still tells them apart.
    QCOMPARE(names(list), QStringList({"y.txt", "x.txt"}));
    QCOMPARE(list.at(0).getPath(), root + "/sub/deeper/y.txt");
}

void TestLFile::walkItemsAreFreshFiles() {
    const QString root = tmp.filePath(QStringLiteral("fresh"));
    writeFile(root + "/f.bin", "1");
    std::vector<LFile> list;
    LFile::findFileNew(list, 0, root, root);
    QCOMPARE(list.size(), size_t(1));
    const LFile &item = list.front();
    QVERIFY(!item.isDirectory());
    QCOMPARE(item.getFileType(), 3003);
    // The walked item keeps the defaults of a new LFile, with media id -1 and file type 3003.
    QCOMPARE(item.getMediaId(), mlong(-1));
    QVERIFY(item.isNextStep());
    QCOMPARE(item.getType(), LFile::PATH);
    QVERIFY(item.getFileId().isEmpty());
}

void TestLFile::walkSortsIgnoringCase() {
    const QString root = tmp.filePath(QStringLiteral("sorted"));
    writeFile(root + "/b.txt", "1");
    writeFile(root + "/A.txt", "1");
    writeFile(root + "/C/inner.txt", "1");
    writeFile(root + "/a2/z.txt", "1");
    std::vector<LFile> list;
    QCOMPARE(LFile::findFileNew(list, 0, root, root), 4LL);
    // Folders are not put first: they sort among the files.
    QCOMPARE(names(list), QStringList({"A.txt", "a2/z.txt", "b.txt", "C/inner.txt"}));
}

void TestLFile::walkSkipsHiddenEntries() {
    const QString root = tmp.filePath(QStringLiteral("hidden"));
    writeFile(root + "/seen.txt", "12");
    writeFile(root + "/.secret", "123456");
    writeFile(root + "/.git/config", "1234567890");
    writeFile(root + "/sub/.also", "1234");
    writeFile(root + "/sub/shown", "1");
    std::vector<LFile> list;
    // Only seen.txt with 2 bytes and sub/shown with 1 count. A hidden folder is skipped with
    // everything in it, and the rule holds in subfolders too.
    QCOMPARE(LFile::findFileNew(list, 0, root, root), 3LL);
    QCOMPARE(names(list), QStringList({"seen.txt", "sub/shown"}));
}

void TestLFile::walkSkipsSystemEntries() {
    const QString root = tmp.filePath(QStringLiteral("system"));
    writeFile(root + "/real.txt", "123");
    // A pipe would block the sender that opens it; a dangling link has no size.
    QCOMPARE(::mkfifo(QFile::encodeName(root + "/pipe").constData(), 0600), 0);
    QVERIFY(QFile::link(root + "/missing-target", root + "/dangling"));
    std::vector<LFile> list;
    // Neither entry adds an item or a byte, so the total is just the 3 bytes of real.txt.
    QCOMPARE(LFile::findFileNew(list, 0, root, root), 3LL);
    QCOMPARE(names(list), QStringList({"real.txt"}));
}

void TestLFile::walkOfEmptyFolders() {
    const QString root = tmp.filePath(QStringLiteral("empty"));
    QVERIFY(QDir().mkpath(root + "/nothing/here"));
    std::vector<LFile> list;
    QCOMPARE(LFile::findFileNew(list, 0, root, root), 0LL);
    // Folders without files leave no trace in the list, so a receiver of this list alone would not
    // learn of them.
    QVERIFY(list.empty());
    writeFile(root + "/one.txt", "12345");
    QCOMPARE(LFile::findFileNew(list, 0, root, root), 5LL);
    QCOMPARE(names(list), QStringList({"one.txt"}));
}

void TestLFile::walkOfMissingFolder_data() {
    QTest::addColumn<long long>("total");
    QTest::newRow("zero") << 0LL;
    // On failure the walk returns 0 and not the carried 1000, so a caller that sums several
    // folders must keep its own total before the call.
    QTest::newRow("carried total is not kept") << 1000LL;
}

void TestLFile::walkOfMissingFolder() {
    QFETCH(long long, total);
    const QString missing = tmp.filePath(QStringLiteral("does-not-exist"));
    std::vector<LFile> list;
    QCOMPARE(LFile::findFileNew(list, total, missing, missing), 0LL);
    QCOMPARE(LFile::findFile(list, total, missing), 0LL);
    // QDir reads an empty path as the current folder, so an empty string has to be refused or the
    // walk would collect unrelated files.
    QCOMPARE(LFile::findFile(list, total, QString()), 0LL);
    QVERIFY(list.empty());
    // A file is not a folder to walk.
    const QString file = tmp.filePath(QStringLiteral("plain.txt"));
    writeFile(file, "abc");
    QCOMPARE(LFile::findFile(list, total, file), 0LL);
    QVERIFY(list.empty());
}

void TestLFile::walkAddsToTotal() {
    const QString root = tmp.filePath(QStringLiteral("total"));
    writeFile(root + "/a", "12");
    // The list starts with one default item. The walk must append to it, giving two items, and add
    // its 2 bytes to the carried 40.
    std::vector<LFile> list(1);
    QCOMPARE(LFile::findFileNew(list, 40, root, root), 42LL);
    QCOMPARE(list.size(), size_t(2));
}

void TestLFile::walkRootSpellings_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("root");
    // Each row spells the same folder in two ways, as the folder to walk and as the root to cut
    // from the names. Comparing them as plain text would fail for pairs such as "photos/." and
    // "./photos".
    QTest::newRow("plain") << "photos"
                           << "photos";
    QTest::newRow("trailing slash on both") << "photos/"
                                            << "photos/";
    QTest::newRow("trailing slash on root") << "photos"
                                            << "photos/";
    QTest::newRow("doubled slash") << "photos//"
                                   << "photos";
    QTest::newRow("dot segment") << "photos/."
                                 << "./photos";
}

void TestLFile::walkRootSpellings() {
    QFETCH(QString, folder);
    QFETCH(QString, root);
    const QString base = tmp.filePath(QStringLiteral("spellings"));
    writeFile(base + "/photos/2024/one.jpg", "1");
    writeFile(base + "/photos/two.jpg", "22");
    std::vector<LFile> list;
    QCOMPARE(LFile::findFileNew(list, 0, base + "/" + folder, base + "/" + root), 3LL);
    QCOMPARE(names(list), QStringList({"2024/one.jpg", "two.jpg"}));
    // The stored path is tidied too: no doubled slash or dot segment from the given spelling
    // remains in it.
    QCOMPARE(list.at(1).getPath(), base + "/photos/two.jpg");

    // A folder given relative to the working folder names its files alike.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(base));
    list.clear();
    const long long total = LFile::findFileNew(list, 0, folder, root);
    QVERIFY(QDir::setCurrent(previous));
    QCOMPARE(total, 3LL);
    QCOMPARE(names(list), QStringList({"2024/one.jpg", "two.jpg"}));
}

void TestLFile::walkFollowsLinkToOtherFolder() {
    const QString base = tmp.filePath(QStringLiteral("links"));
    writeFile(base + "/elsewhere/far.txt", "123");
    writeFile(base + "/send/near.txt", "1");
    // QFile::link() takes the target first and the link name second.
    QVERIFY(QFile::link(base + "/elsewhere", base + "/send/linked"));
    std::vector<LFile> list;
    const QString root = base + "/send";
    QCOMPARE(LFile::findFileNew(list, 0, root, root), 4LL);
    QCOMPARE(names(list), QStringList({"linked/far.txt", "near.txt"}));
    // Name and path go through the link, not its target, so the file stays under the root and can
    // be named relative to it.
    QCOMPARE(list.at(0).getPath(), root + "/linked/far.txt");
}

void TestLFile::walkStopsAtLinkLoop() {
    const QString root = tmp.filePath(QStringLiteral("loop"));
    writeFile(root + "/top.txt", "1");
    writeFile(root + "/sub/inner.txt", "22");
    // These links lead back to the root or to sub from different depths. Following them without
    // remembering visited folders would count the same files again and again.
    QVERIFY(QFile::link(root, root + "/self"));
    QVERIFY(QFile::link(root, root + "/sub/up"));
    QVERIFY(QFile::link(root + "/sub", root + "/sub/again"));
    // A link out of the tree that leads back into it.
    const QString outside = tmp.filePath(QStringLiteral("loop-outside"));
    QVERIFY(QDir().mkpath(outside));
    QVERIFY(QFile::link(root, outside + "/back"));
    QVERIFY(QFile::link(outside, root + "/out"));

    std::vector<LFile> list;
    // Each file is found once: 1 byte for top.txt and 2 for sub/inner.txt. The link out to the
    // other folder is harmless, as its only entry leads back to the root.
    QCOMPARE(LFile::findFileNew(list, 0, root, root), 3LL);
    QCOMPARE(names(list), QStringList({"sub/inner.txt", "top.txt"}));
    // The walks append, so the list is emptied before the second one.
    list.clear();
    QCOMPARE(LFile::findFile(list, 0, root + "/"), 3LL);
    QCOMPARE(names(list), QStringList({"inner.txt", "top.txt"}));
}

void TestLFile::cancelWithoutStream() {
    LFile item;
    item.setFileId(QStringLiteral("0123456789abcdef0123456789abcdef"));
    // With no stream set, cancelling must still clear the next-step flag, which starts as true. A
    // second cancel changes nothing.
    item.cancelFileTransfer();
    QVERIFY(!item.isNextStep());
    item.cancelFileTransfer();
    QVERIFY(!item.isNextStep());
}

QTEST_GUILESS_MAIN(TestLFile)
#include "tst_lfile.moc"
