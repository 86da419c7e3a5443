/*
 * Checks helpers that read a colour out of a style sheet, join paths, and find or create names
 * that are still free. Qt Test runs a function ending in _data first and then calls its partner
 * once per row, which fetches the columns by name. The file system tests work in a fresh temporary
 * folder, so names taken by one row cannot affect the next. The free-name tests build on one
 * numbering rule: numberedName gives the candidates, and the avoiding or creating functions are
 * expected to settle on the first one not in use.
 */
#include "core/mutils.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <thread>
#include <vector>

namespace {

// Creates an empty file; the QFile destructor closes it. A failing QVERIFY2 returns from this
// helper only, so the calling test is marked as failed but carries on.
void touch(const QString &path) {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
}

} // namespace

class TestMUtils : public QObject {
    Q_OBJECT
private slots:
    void parseColor_data();
    void parseColor();
    void joinPath_data();
    void joinPath();
    void numberedName_data();
    void numberedName();
    void avoidDuplication_data();
    void avoidDuplication();
    void avoidDuplicationKeepsRelativeForm();
    void avoidDuplicationCountsDanglingLinks();
    void createMultipleFolders_data();
    void createMultipleFolders();
    void createMultipleFoldersWithoutSlash();
    void openFreeFileNeverOverwrites();
    void openFreeFileRacingWriters();
    void openFreeFileWithoutFolder();
    void createFreeFolder();

private:
    QTemporaryDir tmp;
};

void TestMUtils::parseColor_data() {
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<QString>("selector");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QColor>("colour");
    // None of the colours in this sheet is white, so a white result can only mean that nothing was
    // found.
    const QString sheet = QStringLiteral("QWidget { background-color: #F8F9FE; }\n"
                                         "ChatBubbleLeft {\n    background-color: #EDF7ED;\n}\n"
                                         "ChatBubbleRight{ color: red; background-color:  #2E7D32 ; }\n"
                                         "QLineEdit, QTextEdit { selection-color: #123456; }\n"
                                         "QPushButton { background-color: darkblue; }\n"
                                         "Tight {background-color: #111111;}\n");
    QTest::newRow("rule across lines") << sheet << "ChatBubbleLeft"
                                       << "background-color" << QColor("#EDF7ED");
    QTest::newRow("no blank before brace, blanks in value") << sheet << "ChatBubbleRight"
                                                            << "background-color" << QColor("#2E7D32");
    QTest::newRow("colour name") << sheet << "QPushButton"
                                 << "background-color" << QColor("darkblue");
    QTest::newRow("property blanks trimmed") << sheet << "QPushButton"
                                             << "  background-color " << QColor("darkblue");
    // A selector has to stand directly before its brace or blanks. Here a comma follows
    // "QLineEdit", so the rule is not found although it does apply to that widget in Qt.
    QTest::newRow("grouped selector never matches") << sheet << "QLineEdit"
                                                    << "selection-color" << QColor(Qt::white);
    // The brace touches the property name. The blank is required so that a search for "color"
    // cannot match the tail of "background-color".
    QTest::newRow("property needs a blank before it") << sheet << "Tight"
                                                      << "background-color" << QColor(Qt::white);
    QTest::newRow("absent selector") << sheet << "Nothing"
                                     << "background-color" << QColor(Qt::white);
    QTest::newRow("absent property") << sheet << "ChatBubbleLeft"
                                     << "border" << QColor(Qt::white);
    QTest::newRow("empty sheet") << QString() << "QWidget"
                                 << "background-color" << QColor(Qt::white);
    // The first rule wins; "QWidget" also occurs inside no other selector here.
    QTest::newRow("first match") << sheet << "QWidget"
                                 << "background-color" << QColor("#F8F9FE");
    // The selector ends up in a regular expression, and an unclosed parenthesis makes that
    // invalid. The expected outcome is the same white as for a missing rule.
    QTest::newRow("broken pattern from selector") << sheet << "Chat("
                                                  << "background-color" << QColor(Qt::white);
}

void TestMUtils::parseColor() {
    QFETCH(QString, sheet);
    QFETCH(QString, selector);
    QFETCH(QString, property);
    QFETCH(QColor, colour);
    QCOMPARE(mUtils::parseColorFromStyleSheet(sheet, selector, property), colour);
}

void TestMUtils::joinPath_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<QString>("joined");
    QTest::newRow("empty a") << ""
                             << "y"
                             << "y";
    QTest::newRow("empty b") << "x"
                             << ""
                             << "x";
    QTest::newRow("both empty") << ""
                                << ""
                                << "";
    QTest::newRow("no slash") << "x"
                              << "y"
                              << "x/y";
    QTest::newRow("slash in a") << "x/"
                                << "y"
                                << "x/y";
    QTest::newRow("slash in b") << "x"
                                << "/y"
                                << "x/y";
    QTest::newRow("both slashes") << "x/"
                                  << "/y"
                                  << "x/y";
    // Of the three slashes at the seam one goes and two stay; the join does not normalise the
    // path.
    QTest::newRow("only one slash removed") << "x//"
                                            << "/y"
                                            << "x//y";
}

void TestMUtils::joinPath() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(QString, joined);
    QCOMPARE(mUtils::joinPath(a, b), joined);
}

void TestMUtils::numberedName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("i");
    QTest::addColumn<QString>("candidate");
    QTest::newRow("zero is the name") << "report.pdf" << 0 << "report.pdf";
    QTest::newRow("extension") << "report.pdf" << 1 << "report(1).pdf";
    // The number goes before the last dot only, so a double extension is split: "a.tar" + "(2)" +
    // ".gz".
    QTest::newRow("last dot") << "a.tar.gz" << 2 << "a.tar(2).gz";
    QTest::newRow("no dot") << "README" << 1 << "README(1)";
    // The last dot is at index 0, so the part before it is empty and the number comes first.
    QTest::newRow("leading dot") << ".profile" << 1 << "(1).profile";
}

void TestMUtils::numberedName() {
    QFETCH(QString, name);
    QFETCH(int, i);
    QFETCH(QString, candidate);
    QCOMPARE(mUtils::numberedName(name, i), candidate);
}

// An entry of "existing" that ends in a slash stands for a folder, the others for empty files;
// "name" and "result" are relative to the temporary folder.
void TestMUtils::avoidDuplication_data() {
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("result");
    QTest::newRow("absent unchanged") << QStringList{} << "report.pdf"
                                      << "report.pdf";
    QTest::newRow("first number") << QStringList{"report.pdf"} << "report.pdf"
                                  << "report(1).pdf";
    QTest::newRow("next number") << QStringList{"report.pdf", "report(1).pdf"} << "report.pdf"
                                 << "report(2).pdf";
    // Counting starts at 1 and stops at the first free number, not after the highest one in use.
    QTest::newRow("gap is reused") << QStringList{"report.pdf", "report(2).pdf"} << "report.pdf"
                                   << "report(1).pdf";
    QTest::newRow("no dot") << QStringList{"README"} << "README"
                            << "README(1)";
    QTest::newRow("leading dot") << QStringList{".profile"} << ".profile"
                                 << "(1).profile";
    // A name is taken whatever kind of entry holds it, since a file cannot be created over a
    // folder.
    QTest::newRow("a folder occupies too") << QStringList{"dir/"} << "dir"
                                           << "dir(1)";
}

void TestMUtils::avoidDuplication() {
    QFETCH(QStringList, existing);
    QFETCH(QString, name);
    QFETCH(QString, result);
    QTemporaryDir dir;
    for (const QString &e : existing) {
        // The slash is only a marker, so it is cut off before the folder is made: "dir/" becomes
        // "dir".
        if (e.endsWith(QLatin1Char('/')))
            QVERIFY(QDir(dir.path()).mkdir(e.chopped(1)));
        else
            touch(dir.filePath(e));
    }
    QCOMPARE(mUtils::avoidDuplication(QFileInfo(dir.filePath(name))), dir.filePath(result));
}

void TestMUtils::avoidDuplicationKeepsRelativeForm() {
    QTemporaryDir dir;
    const QString old = QDir::currentPath();
    // The current folder belongs to the whole process, so it has to be put back for the tests that
    // follow.
    QDir::setCurrent(dir.path());
    touch(QStringLiteral("a.txt"));
    const QString result = mUtils::avoidDuplication(QFileInfo(QStringLiteral("a.txt")));
    // Restored before the comparison, because a failing QCOMPARE returns at once and would leave
    // the process inside a folder that is about to be removed.
    QDir::setCurrent(old);
    QCOMPARE(result, QStringLiteral("a(1).txt"));
}

void TestMUtils::avoidDuplicationCountsDanglingLinks() {
    QTemporaryDir dir;
    // The link target is never created. QFileInfo::exists() follows links and reports false here,
    // so a check built on it alone would hand out a name that is already taken.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")), dir.filePath(QStringLiteral("x.bin"))));
    QCOMPARE(mUtils::avoidDuplication(QFileInfo(dir.filePath(QStringLiteral("x.bin")))),
             dir.filePath(QStringLiteral("x(1).bin")));
}

// The folder "t" exists before each row runs. "returned" repeats the path as it was passed in, and
// "created" lists the folders that must exist afterwards.
void TestMUtils::createMultipleFolders_data() {
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("returned");
    QTest::addColumn<QStringList>("created");
    QTest::newRow("two missing levels") << "t/a/b"
                                        << "t/a/b" << QStringList{"t/a", "t/a/b"};
    // An existing folder is no error: the path still comes back, slash included.
    QTest::newRow("existing with trailing slash") << "t/"
                                                  << "t/" << QStringList{"t"};
    QTest::newRow("trailing slash, missing") << "t/n/"
                                             << "t/n/" << QStringList{"t/n"};
    // The empty part between the slashes must not become a level of its own, yet the returned text
    // keeps both slashes.
    QTest::newRow("double slash") << "t/q//.cache"
                                  << "t/q//.cache" << QStringList{"t/q", "t/q/.cache"};
}

void TestMUtils::createMultipleFolders() {
    QFETCH(QString, relative);
    QFETCH(QString, returned);
    QFETCH(QStringList, created);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("t")));
    // The path is put together by hand instead of with filePath(), so that the trailing and double
    // slashes under test reach the function as written.
    QCOMPARE(mUtils::createMultipleFolders(dir.path() + QLatin1Char('/') + relative),
             dir.path() + QLatin1Char('/') + returned);
    for (const QString &c : created)
        QVERIFY2(QFileInfo(dir.filePath(c)).isDir(), qPrintable(c));
}

void TestMUtils::createMultipleFoldersWithoutSlash() {
    QTemporaryDir dir;
    const QString old = QDir::currentPath();
    QDir::setCurrent(dir.path());
    // With no separator in the name there is no parent part to split off, so the single folder has
    // to be made in the current one.
    const QString result = mUtils::createMultipleFolders(QStringLiteral("x"));
    QDir::setCurrent(old);
    QCOMPARE(result, QStringLiteral("x"));
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("x"))).isDir());
}

void TestMUtils::openFreeFileNeverOverwrites() {
    QTemporaryDir dir;
    const QString wanted = dir.filePath(QStringLiteral("a.txt"));
    {
        // This inner block ends the life of the first QFile, which flushes "keep" to disk before
        // the name is requested again.
        QFile old(wanted);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("keep");
    }
    QFile file;
    QVERIFY(mUtils::openFreeFile(QFileInfo(wanted), file));
    // The caller learns the chosen name from the QFile, as the return value only tells success.
    QCOMPARE(file.fileName(), dir.filePath(QStringLiteral("a(1).txt")));
    QVERIFY(file.isOpen() && file.isWritable());
    file.write("new");
    file.close();
    // Reading the first file back proves that it was neither truncated nor written to by the
    // second open.
    QFile old(wanted);
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("keep"));
}

void TestMUtils::openFreeFileRacingWriters() {
    // Many receptions of one name at once: each must get a file of its own.
    QTemporaryDir dir;
    // Asking for a free name and opening it in two separate steps would let two threads pick the
    // same one. The test can only pass reliably if claiming the name and creating the file are a
    // single step.
    const QString wanted = dir.filePath(QStringLiteral("same.bin"));
    constexpr int writers = 8;
    std::vector<QString> names(writers);
    std::vector<bool> opened(writers, false);
    std::vector<std::thread> threads;
    for (int i = 0; i < writers; ++i) {
        // i is captured by value because the loop changes it while the threads run; the rest is
        // captured by reference and outlives them thanks to the joins below.
        threads.emplace_back([&, i] {
            QFile file;
            opened[i] = mUtils::openFreeFile(QFileInfo(wanted), file);
            names[i] = file.fileName();
            file.write(QByteArray::number(i));
        });
    }
    // Joining comes before any check: a failing QVERIFY returns from the function, and destroying
    // a thread that is still joinable ends the program.
    for (std::thread &t : threads)
        t.join();
    QSet<QString> distinct;
    for (int i = 0; i < writers; ++i) {
        QVERIFY(opened[i]);
        distinct.insert(names[i]);
        QFile file(names[i]);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Each file must hold just its writer's number, "0" to "7". Two writers sharing a file
        // would leave one of them with the wrong content.
        QCOMPARE(file.readAll(), QByteArray::number(i));
    }
    QCOMPARE(distinct.size(), writers);
}

void TestMUtils::openFreeFileWithoutFolder() {
    QTemporaryDir dir;
    QFile file;
    // No number can help when the parent folder is missing, so the search has to give up with
    // false instead of trying further candidates.
    QVERIFY(!mUtils::openFreeFile(QFileInfo(dir.filePath(QStringLiteral("missing/a.txt"))), file));
    QVERIFY(!file.isOpen());
}

void TestMUtils::createFreeFolder() {
    QTemporaryDir dir;
    const QFileInfo wanted(dir.filePath(QStringLiteral("photos")));
    QCOMPARE(mUtils::createFreeFolder(wanted), dir.filePath(QStringLiteral("photos")));
    // The same QFileInfo is passed again although it was made before the first folder existed, so
    // the second call must notice what the first one created.
    QCOMPARE(mUtils::createFreeFolder(wanted), dir.filePath(QStringLiteral("photos(1)")));
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("photos(1)"))).isDir());
    // Missing parents are not created here, unlike in createMultipleFolders; an empty string is
    // the failure signal.
    QVERIFY(mUtils::createFreeFolder(QFileInfo(dir.filePath(QStringLiteral("no/such")))).isEmpty());
}

QTEST_GUILESS_MAIN(TestMUtils)
#include "tst_mutils.moc"
