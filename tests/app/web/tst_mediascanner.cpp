// The gallery scan: which files it collects, how folders and pictures are
// numbered, link cycles, the standard locations it walks, and publishing.
#include "app/web/mediaindex.h"
#include "app/web/mediascanner.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Makes an empty file together with its missing parent folders. Empty files are enough because the
// scan goes by the file name and does not open the picture.
bool touch(const QString &path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

// Joins the lists of all folders and sorts them, because the order inside a folder depends on the
// file system. A picture found twice stays in the result twice.
QStringList allFound(const QMap<QString, QList<QString>> &found) {
    QStringList paths;
    for (const QList<QString> &list : found)
        paths += list;
    paths.sort();
    return paths;
}

} // namespace

class TestMediaScanner : public QObject {
    Q_OBJECT
private slots:
    void init();
    void collectsByLowerCasedExtension();
    void numbersFoldersByPathAndPicturesAcrossThem();
    void linkCycleEnds();
    void linkToAnotherFolderIsWalked();
    void missingLocationGivesNothing();
    void nestedLocationsCountTwice();
    void locationsSkipTheHomeFolder();
    void scannerPublishesTheIndex();
    void stoppedScannerPublishesNothing();

private:
    std::unique_ptr<QTemporaryDir> dir;
};

void TestMediaScanner::init() {
    // Each test gets its own folder, and replacing the pointer deletes the previous one. The
    // shared index is emptied as well, so no test sees the result of an earlier scan.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    MediaIndex::instance().publish({}, {});
}

void TestMediaScanner::collectsByLowerCasedExtension() {
    const QString root = dir->path();
    // Of these 13 names seven are expected back. GIF files, other extensions, names without one,
    // hidden files and everything in a hidden folder are left out.
    for (const char *name : {"a.jpg", "b.JPG", "c.jpeg", "d.png", "e.Bmp", "x.gif", "y.GIF", "noext", "f.txt",
                             ".hidden.jpg", "sub/g.png", "sub/deeper/h.jpg", ".hiddendir/i.jpg"})
        QVERIFY(touch(root + "/" + name));
    QMap<QString, QList<QString>> found;
    scanMovies(root, found);
    // The paths keep the case they have on disk; the extension is lowered only for the comparison.
    QStringList expected{root + "/a.jpg", root + "/b.JPG",     root + "/c.jpeg",          root + "/d.png",
                         root + "/e.Bmp", root + "/sub/g.png", root + "/sub/deeper/h.jpg"};
    expected.sort();
    QCOMPARE(allFound(found), expected);
    // Each picture sits under the folder that holds it.
    QCOMPARE(found.value(root + "/sub"), QList<QString>{root + "/sub/g.png"});
    QCOMPARE(found.value(root + "/sub/deeper"), QList<QString>{root + "/sub/deeper/h.jpg"});
    // The hidden folder must not appear even as a key with an empty list, since it would then be
    // numbered as a folder.
    QVERIFY(!found.contains(root + "/.hiddendir"));
}

void TestMediaScanner::numbersFoldersByPathAndPicturesAcrossThem() {
    const QString pictures = dir->path() + "/Pictures";
    QVERIFY(touch(pictures + "/b.png"));
    QVERIFY(touch(pictures + "/A/c.jpg"));
    QVERIFY(touch(pictures + "/A/d.jpg"));
    QMap<QString, QList<QString>> found;
    scanMovies(pictures, found);
    // The walk order inside a folder is the file system's; fix it for the check.
    std::sort(found[pictures + "/A"].begin(), found[pictures + "/A"].end());
    QMap<int, QString> medias;
    QMap<int, MediaFolder> folders;
    MediaScanner::buildIndex(found, medias, folders);
    // The path ".../Pictures" sorts before ".../Pictures/A" because it is the start of it, so the
    // parent folder is 0. Its single picture takes number 0, and folder A continues with 1 and 2.
    QCOMPARE(folders.size(), 2);
    QCOMPARE(folders.value(0).path, pictures);
    QCOMPARE(folders.value(1).path, pictures + "/A");
    QCOMPARE(medias, (QMap<int, QString>{
                         {0, pictures + "/b.png"}, {1, pictures + "/A/c.jpg"}, {2, pictures + "/A/d.jpg"}}));
    QCOMPARE(folders.value(0).files.size(), 1);
    QCOMPARE(folders.value(1).files.size(), 2);
    // Pictures are reachable both by folder and by number. This checks that the two maps agree on
    // every path.
    for (const MediaFolder &folder : folders)
        for (const MediaFile &file : folder.files)
            QCOMPARE(medias.value(file.index), file.path);
}

void TestMediaScanner::linkCycleEnds() {
    const QString root = dir->path() + "/loop";
    QVERIFY(touch(root + "/a.jpg"));
    QVERIFY(touch(root + "/sub/b.jpg"));
    // One link leads back to the top and the other to its own folder. A walk that followed them
    // blindly would go on through sub/up/sub/up and list the same pictures again and again.
    QVERIFY(QFile::link(root, root + "/sub/up"));
    QVERIFY(QFile::link(root + "/sub", root + "/sub/self"));
    QMap<QString, QList<QString>> found;
    scanMovies(root, found);
    // Each picture is found once, under its path without a link.
    QCOMPARE(allFound(found), (QStringList{root + "/a.jpg", root + "/sub/b.jpg"}));
}

void TestMediaScanner::linkToAnotherFolderIsWalked() {
    const QString root = dir->path() + "/walked";
    QVERIFY(touch(dir->path() + "/elsewhere/e.png"));
    QVERIFY(QDir().mkpath(root));
    QVERIFY(QFile::link(dir->path() + "/elsewhere", root + "/linked"));
    QMap<QString, QList<QString>> found;
    scanMovies(root, found);
    // The picture is listed under the path through the link, not under the folder the link points
    // to.
    QCOMPARE(allFound(found), QStringList{root + "/linked/e.png"});
}

void TestMediaScanner::missingLocationGivesNothing() {
    QMap<QString, QList<QString>> found;
    scanMovies(dir->path() + "/does-not-exist", found);
    QVERIFY(found.isEmpty());
}

void TestMediaScanner::nestedLocationsCountTwice() {
    // A location inside another is walked by each; the scanner does not merge them.
    const QString outer = dir->path() + "/Videos";
    QVERIFY(touch(outer + "/Pictures/p.jpg"));
    // The scanner starts on construction, and wait returns when its run is over, so the index may
    // be read afterwards.
    MediaScanner scanner({outer, outer + "/Pictures"});
    scanner.wait();
    const QMap<int, MediaFolder> folders = MediaIndex::instance().folders();
    // The walk of Videos and the walk of Pictures both add p.jpg under the same folder key. That
    // gives one folder with two files and two picture numbers. Videos itself holds no picture and
    // gets no folder entry.
    QCOMPARE(folders.size(), 1);
    QCOMPARE(folders.value(0).files.size(), 2);
    QCOMPARE(MediaIndex::instance().medias().size(), 2);
}

void TestMediaScanner::locationsSkipTheHomeFolder() {
    const QString home = dir->path() + "/home";
    const QString config = dir->path() + "/config";
    QVERIFY(QDir().mkpath(home + "/Clips"));
    QVERIFY(QDir().mkpath(config));
    QFile dirs(config + "/user-dirs.dirs");
    QVERIFY(dirs.open(QIODevice::WriteOnly));
    // xdg-user-dirs writes "$HOME/" for a folder the user turned off.
    dirs.write("XDG_VIDEOS_DIR=\"$HOME/Clips\"\nXDG_PICTURES_DIR=\"$HOME/\"\n");
    dirs.close();
    // Both variables are changed for the whole process, so the old values are kept and put back
    // before the comparison, which would return early on a failure.
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    const QStringList locations = MediaScanner::galleryLocations();
    qputenv("HOME", oldHome);
    qputenv("XDG_CONFIG_HOME", oldConfig);
    // "$HOME/Clips" is resolved to the real path. The pictures entry resolves to the home folder
    // itself and is dropped, since walking it would take in everything the user owns.
    QCOMPARE(locations, QStringList{home + "/Clips"});
}

void TestMediaScanner::scannerPublishesTheIndex() {
    QVERIFY(touch(dir->path() + "/Movies/m.png"));
    QVERIFY(touch(dir->path() + "/Pictures/p.jpg"));
    // Movies first, then pictures; the folders are still numbered by path.
    MediaScanner scanner({dir->path() + "/Pictures", dir->path() + "/Movies"});
    scanner.wait();
    const QMap<int, MediaFolder> folders = MediaIndex::instance().folders();
    QCOMPARE(folders.size(), 2);
    // Pictures is passed first, yet Movies becomes folder 0 because its path sorts first. The
    // order of the locations has no influence on the numbers.
    QCOMPARE(folders.value(0).path, dir->path() + "/Movies");
    QCOMPARE(MediaIndex::instance().mediaPath(0), dir->path() + "/Movies/m.png");
    QCOMPARE(MediaIndex::instance().mediaPath(1), dir->path() + "/Pictures/p.jpg");
    // Two pictures use the numbers 0 and 1; an unknown number gives an empty path.
    QVERIFY(MediaIndex::instance().mediaPath(2).isEmpty());
}

void TestMediaScanner::stoppedScannerPublishesNothing() {
    const QString root = dir->path() + "/many";
    // 200 folders with one picture each give the walk enough steps for the stop to arrive while it
    // is still running.
    for (int i = 0; i < 200; ++i)
        QVERIFY(touch(QStringLiteral("%1/d%2/p.jpg").arg(root).arg(i)));
    // A marker entry that no scan of this folder could produce, so the old index can be told from
    // a new one.
    MediaIndex::instance().publish({{7, QStringLiteral("/before.jpg")}}, {});
    {
        MediaScanner scanner({root});
        scanner.stop();
    } // joined here
    // Read only after the scanner has been joined, so nothing can be published between this line
    // and the check.
    const QMap<int, QString> medias = MediaIndex::instance().medias();
    // Stopped before or during the walk: the old index stays. Had it finished
    // first, it would hold the whole new index, never a part.
    QVERIFY(medias == (QMap<int, QString>{{7, QStringLiteral("/before.jpg")}}) || medias.size() == 200);
}

QTEST_GUILESS_MAIN(TestMediaScanner)
#include "tst_mediascanner.moc"
