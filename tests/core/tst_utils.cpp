/*
 * Pins down small helpers for ids, size texts, URL decoding, photo names, volume levels, UTF-8
 * counting and time. Where a test has a _data partner, Qt calls that first and then runs the test
 * once per row, with QFETCH reading the row's values, so a new edge case needs only a new row. The
 * numeric locale test changes process-wide state and puts it back before its checks.
 */
#include "core/codeutils.h"
#include "core/lstring.h"
#include "core/timetools.h"
#include "core/utils.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

QByteArray bytesOf(const LString &s) {
    // The explicit length keeps any NUL byte inside the text, and the QByteArray holds its own
    // copy, so the result may outlive s.
    return QByteArray(s.getCString(), s.getLength());
}

} // namespace

class TestUtils : public QObject {
    Q_OBJECT
private slots:
    void uuidForm();
    void computeSize_data();
    void computeSize();
    void computeSizeIgnoresNumericLocale();
    void urlDecode_data();
    void urlDecode();
    void isPhoto_data();
    void isPhoto();
    void levelToPercent_data();
    void levelToPercent();
    void setVolumRefusesOtherValues_data();
    void setVolumRefusesOtherValues();
    void utf8Length_data();
    void utf8Length();
    void utf8LengthOfNull();
    void currentTimeIsWallClock();
    void formatTime();
    void sleepBlocks();
};

void TestUtils::uuidForm() {
    // Exactly 32 lower-case hex digits, without the dashes of the usual UUID form.
    const QRegularExpression form(QStringLiteral("^[0-9a-f]{32}$"));
    QSet<QString> seen;
    for (int i = 0; i < 50; ++i) {
        const QString id = Utils::getUUID();
        QVERIFY2(form.match(id).hasMatch(), qPrintable(id));
        seen.insert(id);
    }
    // Duplicates collapse in the set, so 50 entries mean that 50 calls gave 50 different ids.
    QCOMPARE(seen.size(), 50);
}

void TestUtils::computeSize_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "0B";
    // Zero and negative sizes both give "0B" without a decimal, unlike positive ones, which have
    // one decimal place.
    QTest::newRow("negative") << qint64(-5) << "0B";
    QTest::newRow("one byte") << qint64(1) << "1.0B";
    QTest::newRow("thousand stays bytes") << qint64(1000) << "1000.0B";
    QTest::newRow("1023") << qint64(1023) << "1023.0B";
    QTest::newRow("1024") << qint64(1024) << "1.0KB";
    QTest::newRow("1536") << qint64(1536) << "1.5KB";
    // 1048575 / 1024 is about 1023.999 and prints as 1024.0. The unit is chosen from the exact
    // size before rounding, so the text stays in KB.
    QTest::newRow("just below a MB") << qint64(1048575) << "1024.0KB";
    QTest::newRow("1 MiB") << qint64(1048576) << "1.0MB";
    QTest::newRow("1 GiB") << qint64(1) * 1024 * 1024 * 1024 << "1.0GB";
    // Starting with qint64(1) keeps the whole product in 64 bits; a plain int would overflow well
    // before 2^40.
    QTest::newRow("1 TiB") << qint64(1) * 1024 * 1024 * 1024 * 1024 << "1.0TB";
    QTest::newRow("1024 TiB has no larger unit")
        << qint64(1) * 1024 * 1024 * 1024 * 1024 * 1024 << "1024.0TB";
    // About 2^63 / 2^40 = 2^23 = 8388608, as TB is the last unit and the number simply grows.
    QTest::newRow("largest") << std::numeric_limits<qint64>::max() << "8388608.0TB";
}

void TestUtils::computeSize() {
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(Utils::computeSize(bytes)), text);
}

// A user whose locale writes decimal commas: QCoreApplication hands the
// environment's locale to the C library, so C formatting would follow it.
void TestUtils::computeSizeIgnoresNumericLocale() {
    // The locale is built into a temporary directory, so the machine need not have de_DE
    // installed, and the directory is removed at the end.
    QTemporaryDir locales;
    QVERIFY(locales.isValid());
    QProcess localedef;
    localedef.start(QStringLiteral("localedef"),
                    {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                     QStringLiteral("UTF-8"), locales.filePath(QStringLiteral("de_DE.UTF-8"))});
    // Skips when the tool is absent, crashes or takes over a minute. Success is judged by the
    // directory it leaves; its exit code is not consulted.
    if (!localedef.waitForFinished(60000) || localedef.exitStatus() != QProcess::NormalExit ||
        !QFileInfo(locales.filePath(QStringLiteral("de_DE.UTF-8"))).isDir())
        QSKIP("localedef cannot build de_DE here");

    const QByteArray oldPath = qgetenv("LOCPATH");
    // Passing nullptr only queries the locale. The name is copied because a later setlocale() call
    // may overwrite the returned storage.
    const std::string oldLocale = std::setlocale(LC_NUMERIC, nullptr);
    qputenv("LOCPATH", QFile::encodeName(locales.path()));
    const bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    char probe[16];
    // Formats with the plain C function under the new locale. Its "1,5" proves that the decimal
    // comma was in force when computeSize() ran.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    const std::string size = Utils::computeSize(1536);
    // Restored before the checks, since a failing check returns at once and would leave the later
    // tests with the foreign locale. A null oldPath means the variable was unset, which is not the
    // same as empty.
    std::setlocale(LC_NUMERIC, oldLocale.c_str());
    if (oldPath.isNull())
        qunsetenv("LOCPATH");
    else
        qputenv("LOCPATH", oldPath);

    QVERIFY(switched);
    QCOMPARE(QByteArray(probe), QByteArray("1,5"));
    QCOMPARE(QString::fromStdString(size), QStringLiteral("1.5KB"));
}

void TestUtils::urlDecode_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output");
    // The plus becomes a space and %41 becomes A. The final %4 lacks its second digit, so only the
    // percent sign is dropped and the 4 stays. The expected text is split because "\x414" would be
    // read as a single escape.
    QTest::newRow("plus, escape, cut escape") << QByteArray("a+b%41%4")
                                              << QByteArray("a b\x41"
                                                            "4");
    QTest::newRow("not hex") << QByteArray("%zz1") << QByteArray("zz1");
    // Each escape gives one byte; the three bytes together form one character.
    QTest::newRow("utf-8 character") << QByteArray("%e4%b8%ad") << QByteArray("\xe4\xb8\xad");
    QTest::newRow("upper-case hex") << QByteArray("%4A%4a") << QByteArray("JJ");
    QTest::newRow("percent at end") << QByteArray("ab%") << QByteArray("ab");
    QTest::newRow("one hex digit") << QByteArray("%4g") << QByteArray("4g");
    // Decoded once only: a second pass over the result would drop the lone percent sign.
    QTest::newRow("encoded percent") << QByteArray("%25") << QByteArray("%");
    QTest::newRow("encoded plus stays") << QByteArray("%2B") << QByteArray("+");
    // Dot segments come through unresolved, so code that uses the result as a path receives the
    // ".." as it was sent.
    QTest::newRow("slashes and dots pass") << QByteArray("/a/../b") << QByteArray("/a/../b");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestUtils::urlDecode() {
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    QCOMPARE(bytesOf(Utils::urlDecode(LString(input.constData()))), output);
}

// The suffix after the last dot decides, and case matters: "x.y.png" counts, while "a.JPG", a bare
// "jpg" and the empty suffix of "a.jpg." do not.
void TestUtils::isPhoto_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("photo");
    QTest::newRow("jpg") << "a.jpg" << true;
    QTest::newRow("png") << "x.y.png" << true;
    QTest::newRow("bmp") << "b.bmp" << true;
    QTest::newRow("jpeg") << "c.jpeg" << true;
    QTest::newRow("upper case is not") << "a.JPG" << false;
    QTest::newRow("no dot") << "jpg" << false;
    QTest::newRow("other") << "a.gif" << false;
    QTest::newRow("trailing dot") << "a.jpg." << false;
}

void TestUtils::isPhoto() {
    QFETCH(QString, name);
    QFETCH(bool, photo);
    QCOMPARE(Utils::isPhoto(name), photo);
}

// The level is multiplied by 100, rounded to the nearest whole number and kept within 0 to 100.
void TestUtils::levelToPercent_data() {
    QTest::addColumn<double>("level");
    QTest::addColumn<int>("percent");
    QTest::newRow("silent") << 0.0 << 0;
    QTest::newRow("full is 100, which setVolum accepts") << 1.0 << 100;
    QTest::newRow("0.3 is 30") << 0.3 << 30;
    // 29.6 becomes 30; cutting off the decimals would give 29.
    QTest::newRow("rounds up") << 0.296 << 30;
    QTest::newRow("rounds down") << 0.304 << 30;
    // 0.005 is 0.5 percent, and a half rounds up to 1.
    QTest::newRow("half a percent") << 0.005 << 1;
    QTest::newRow("below range") << -0.2 << 0;
    QTest::newRow("above range") << 1.5 << 100;
}

void TestUtils::levelToPercent() {
    QFETCH(double, level);
    QFETCH(int, percent);
    QCOMPARE(Utils::levelToPercent(level), percent);
}

void TestUtils::setVolumRefusesOtherValues_data() {
    QTest::addColumn<int>("value");
    QTest::newRow("-3") << -3;
    QTest::newRow("101") << 101;
    QTest::newRow("min int") << std::numeric_limits<int>::min();
}

void TestUtils::setVolumRefusesOtherValues() {
    // Refused before any mixer is opened, so this touches no sound hardware.
    QFETCH(int, value);
    try {
        Utils::setVolum(value);
        // QFAIL records the failure and returns; it does not throw, so the catch below cannot
        // swallow it.
        QFAIL("no exception");
    } catch (const std::runtime_error &e) {
        QCOMPARE(QString::fromLatin1(e.what()), QStringLiteral("Invalid Arg"));
    }
}

// Lead bytes are counted, not bytes, and malformed input must still give a definite count.
void TestUtils::utf8Length_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("length");
    QTest::newRow("ascii") << QByteArray("abc") << 3;
    QTest::newRow("empty") << QByteArray("") << 0;
    QTest::newRow("two three-byte characters") << QByteArray("\xe4\xb8\xad\xe6\x96\x87") << 2;
    QTest::newRow("two-byte character") << QByteArray("\xc3\xa9x") << 2;
    QTest::newRow("four-byte character") << QByteArray("\xf0\x9f\x98\x80") << 1;
    QTest::newRow("lone continuation byte") << QByteArray("\x80") << 0;
    // The stray continuation byte adds nothing and the "a" adds one. The literal is split so that
    // the hex escape does not take in the letter.
    QTest::newRow("continuation then ascii") << QByteArray("\xbf"
                                                           "a")
                                             << 1;
    // One for "a" and one for the lead byte 0xe4, although its third byte is missing.
    QTest::newRow("truncated sequence counts its lead") << QByteArray("a\xe4\xb8") << 2;
    // 0xff counts as one and the three bytes "abc" are skipped as its continuation; "d" makes two.
    QTest::newRow("lead byte 0xff skips three") << QByteArray("\xff"
                                                              "abc"
                                                              "d")
                                                << 2;
    // The explicit 5 keeps the bytes after the NUL in the array, so the row really tests that
    // counting stops there.
    QTest::newRow("stops at NUL") << QByteArray("ab\0cd", 5) << 2;
}

void TestUtils::utf8Length() {
    QFETCH(QByteArray, text);
    QFETCH(int, length);
    QCOMPARE(CodeUtils::getUtf8StrLen(text.constData()), length);
}

void TestUtils::utf8LengthOfNull() {
    QCOMPARE(CodeUtils::getUtf8StrLen(nullptr), 0);
}

void TestUtils::currentTimeIsWallClock() {
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const qint64 now = TimeTools::getCurrentTime();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    // Bracketing by two readings of the system clock fixes both the unit, milliseconds, and the
    // starting point, the Unix epoch.
    QVERIFY(now >= before && now <= after);
}

void TestUtils::formatTime() {
    const QString text = QString::fromStdString(TimeTools::getFormatTime());
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$"))
                 .match(text)
                 .hasMatch(),
             qPrintable(text));
    const QDateTime parsed = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QVERIFY(parsed.isValid());
    // The text carries no zone and is parsed as local time. Two seconds cover the dropped fraction
    // and a second that turns over between the calls.
    QVERIFY(qAbs(parsed.secsTo(QDateTime::currentDateTime())) <= 2);
}

void TestUtils::sleepBlocks() {
    QElapsedTimer timer;
    timer.start();
    TimeTools::sleep_ms(30);
    // Only a lower bound is checked, because a loaded machine may wake the thread much later.
    QVERIFY(timer.elapsed() >= 30);
}

QTEST_GUILESS_MAIN(TestUtils)
#include "tst_utils.moc"
