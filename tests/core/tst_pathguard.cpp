/*
 * Exercises two path checks of PathGuard: resolveInside joins a relative name to a root and
 * returns the cleaned absolute path or nothing, and isInside tells whether a finished path lies
 * strictly below a root. Each check has a table of rows, and QtTest runs the test slot once per
 * row of the _data slot that shares its name. The tables use POSIX paths and text alone, so no
 * directory has to exist. Two further tests cover a relative root and the length limit.
 */
#include "core/pathguard.h"

#include <QDir>
#include <QTest>

class TestPathGuard : public QObject {
    Q_OBJECT
private slots:
    void resolveInside_data();
    void resolveInside();
    void relativeRoot();
    void tooLong();
    void isInside_data();
    void isInside();
};

void TestPathGuard::resolveInside_data() {
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("resolved"); // empty: refused
    QTest::newRow("plain name") << "/recv"
                                << "a.txt"
                                << "/recv/a.txt";
    QTest::newRow("nested") << "/recv"
                            << "d/e/f.txt"
                            << "/recv/d/e/f.txt";
    QTest::newRow("root with trailing slash") << "/recv/"
                                              << "a"
                                              << "/recv/a";
    // The root is cleaned before the join: "/x/../recv//" becomes "/recv", so a parent step is
    // accepted here although the same step in the relative part is refused.
    QTest::newRow("unclean root") << "/x/../recv//"
                                  << "a"
                                  << "/recv/a";
    QTest::newRow("dot segments cleaned") << "/recv"
                                          << "./a/./b"
                                          << "/recv/a/b";
    QTest::newRow("doubled slashes cleaned") << "/recv"
                                             << "a//b"
                                             << "/recv/a/b";
    // Two dots are refused only when they are a whole segment. "..a" and "b..c" are ordinary
    // names, so a plain search for ".." in the text would break this row.
    QTest::newRow("dots in a name") << "/recv"
                                    << "..a/b..c"
                                    << "/recv/..a/b..c";
    // The root "/" already ends in the separator. A prefix test that always adds one would look
    // for "//" and wrongly refuse "/etc".
    QTest::newRow("inside the filesystem root") << "/"
                                                << "etc"
                                                << "/etc";
    QTest::newRow("climbs") << "/recv"
                            << "../x"
                            << "";
    QTest::newRow("climbs after descending") << "/recv"
                                             << "a/../../x"
                                             << "";
    // Cleaned, this would be "/recv/b", which is inside the root, yet it is refused. The segments
    // therefore have to be judged before cleaning, since cleaning removes the evidence.
    QTest::newRow("any parent step") << "/recv"
                                     << "a/../b"
                                     << "";
    // A backslash counts as a separator on POSIX too, where it is a legal character in a file
    // name.
    QTest::newRow("climbs with backslash") << "/recv"
                                           << "..\\x"
                                           << "";
    QTest::newRow("climbs at the end") << "/recv"
                                       << "a/.."
                                       << "";
    QTest::newRow("absolute") << "/recv"
                              << "/abs/x"
                              << "";
    QTest::newRow("absolute backslash") << "/recv"
                                        << "\\abs\\x"
                                        << "";
    QTest::newRow("drive letter") << "/recv"
                                  << "C:/x"
                                  << "";
    // Without a slash this could pass for a plain name, so a test for a leading separator is not
    // enough to catch it.
    QTest::newRow("drive letter, no slash") << "/recv"
                                            << "c:x"
                                            << "";
    QTest::newRow("sibling through absolute") << "/recv"
                                              << "/recvX/a"
                                              << "";
    // The string is put together from parts because conversion from a C string would stop at the
    // NUL and leave just "a", which is a valid name.
    QTest::newRow("NUL") << "/recv" << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << "";
    QTest::newRow("empty") << "/recv"
                           << ""
                           << "";
    // The relative part must name something below the root. "." cleans away to "/recv" itself and
    // so counts as refused.
    QTest::newRow("the root itself") << "/recv"
                                     << "."
                                     << "";
    QTest::newRow("the root itself, slash") << "/recv"
                                            << "./"
                                            << "";
    QTest::newRow("empty root") << ""
                                << "a"
                                << "";
}

void TestPathGuard::resolveInside() {
    QFETCH(QString, root);
    QFETCH(QString, relative);
    QFETCH(QString, resolved);
    const std::optional<QString> result = PathGuard::resolveInside(root, relative);
    if (resolved.isEmpty()) {
        // On failure the message shows the path that should have been refused; value_or keeps the
        // expression valid when there is none.
        QVERIFY2(!result, qPrintable(result.value_or(QString())));
    } else {
        // QVERIFY returns from the slot on failure, so the dereference below is reached only with
        // a value.
        QVERIFY(result);
        QCOMPARE(*result, resolved);
    }
}

// A relative root is taken from the current directory, so the expected path is computed at run
// time instead of being written into a table.
void TestPathGuard::relativeRoot() {
    const std::optional<QString> result =
        PathGuard::resolveInside(QStringLiteral("recv"), QStringLiteral("a"));
    QVERIFY(result);
    QCOMPARE(*result, QDir::cleanPath(QDir::currentPath() + QStringLiteral("/recv/a")));
}

void TestPathGuard::tooLong() {
    // The limit is inclusive: a name of exactly maxRelativeLength characters resolves, and one
    // more character is refused.
    const QString longest(PathGuard::maxRelativeLength, QLatin1Char('a'));
    QVERIFY(PathGuard::resolveInside(QStringLiteral("/recv"), longest));
    QVERIFY(!PathGuard::resolveInside(QStringLiteral("/recv"), longest + QLatin1Char('a')));
}

void TestPathGuard::isInside_data() {
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("inside");
    QTest::newRow("child") << "/recv"
                           << "/recv/a" << true;
    // "/recvX" begins with the characters of "/recv", so a bare prefix comparison would accept it.
    // The match has to end at a separator.
    QTest::newRow("sibling with the root as prefix") << "/recv"
                                                     << "/recvX" << false;
    QTest::newRow("sibling's child") << "/recv"
                                     << "/recvX/a" << false;
    QTest::newRow("root itself") << "/recv"
                                 << "/recv" << false;
    QTest::newRow("root itself with slash") << "/recv"
                                            << "/recv/" << false;
    // Unlike resolveInside, this check is about where the path ends up: "/recv/a/../../etc" cleans
    // to "/etc", although its raw text starts with "/recv/".
    QTest::newRow("climbing out after cleaning") << "/recv"
                                                 << "/recv/a/../../etc" << false;
    QTest::newRow("parent") << "/recv"
                            << "/" << false;
    QTest::newRow("empty path") << "/recv"
                                << "" << false;
}

void TestPathGuard::isInside() {
    QFETCH(QString, root);
    QFETCH(QString, path);
    QFETCH(bool, inside);
    QCOMPARE(PathGuard::isInside(root, path), inside);
}

QTEST_GUILESS_MAIN(TestPathGuard)
#include "tst_pathguard.moc"
