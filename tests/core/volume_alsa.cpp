/*
 * Drives Utils::setVolum and Utils::volume against a mixer whose whole state is one line of text,
 * and compares the percent they take or give with the raw values in that line. A mixer test places
 * an ALSA configuration in its temporary directory, seeds or reads the state file there, and calls
 * the two functions in between. The configuration has to be placed before the first volume call of
 * a test, because until then the environment variable still names the previous test's deleted
 * file. The mapping between level and raw value is also checked directly, without a mixer.
 */
#include "core/platform/platform.h"
#include "core/utils.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

// The master volume through the real libasound, with the sound card replaced by
// a mixer plugin of the test's own (tests/support/fakealsamixer.cpp) through an
// ALSA configuration placed by the test. The machine's cards are never opened.
class TestVolumeAlsa : public QObject {
    Q_OBJECT
private slots:
    void init();
    void setThenRead_data();
    void setThenRead();
    void everyPercentRoundTrips();
    void fullVolumeReadsAs100AndCanBeSetBack();
    void coarseMixerRounds();
    void muteAndUnmute();
    void invalidValueTouchesNothing();
    void noCard();
    void noMasterElement();
    void rawLevelMapping_data();
    void rawLevelMapping();

private:
    // Places a configuration whose default control is the fake mixer.
    void placeMixer(long max, const QString &element = QStringLiteral("Master"));
    void placeConfig(const QByteArray &text);
    void setState(long left, long right, bool on);
    QList<long> state() const;
    QString failureOf(const std::function<void()> &call) const;

    std::unique_ptr<QTemporaryDir> dir;
};

void TestVolumeAlsa::init() {
    // Assigning a new directory deletes the one of the previous test, so neither its configuration
    // nor its mixer state carries over.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void TestVolumeAlsa::placeConfig(const QByteArray &text) {
    const QString path = dir->filePath(QStringLiteral("asound.conf"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    // Closed before the variable is set, so that the whole text is in the file when libasound
    // opens the path.
    file.close();
    qputenv("ALSA_CONFIG_PATH", path.toLocal8Bit());
}

void TestVolumeAlsa::placeMixer(long max, const QString &element) {
    placeConfig("ctl_type.quillmarfake { lib \"" FAKE_ALSA_PLUGIN "\" }\n"
                "ctl.default { type quillmarfake state \"" +
                dir->filePath(QStringLiteral("state")).toUtf8() + "\" max " +
                QByteArray::number(qlonglong(max)) + " name \"" + element.toUtf8() + "\" }\n");
}

void TestVolumeAlsa::setState(long left, long right, bool on) {
    QFile file(dir->filePath(QStringLiteral("state")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The line holds left, right and switch: setState(40, 40, true) writes 40 40 1.
    file.write(QByteArray::number(qlonglong(left)) + ' ' + QByteArray::number(qlonglong(right)) + ' ' +
               (on ? "1" : "0") + '\n');
}

// Gives an empty list when there is no state file, which then fails the comparison with three
// values.
QList<long> TestVolumeAlsa::state() const {
    QFile file(dir->filePath(QStringLiteral("state")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<long> values;
    for (const QByteArray &part : file.readAll().simplified().split(' '))
        values += part.toLong();
    return values;
}

// Returns the text of a std::runtime_error, or an empty string when the call succeeds. Exceptions
// of other types pass through.
QString TestVolumeAlsa::failureOf(const std::function<void()> &call) const {
    try {
        call();
    } catch (const std::runtime_error &e) {
        return QString::fromLocal8Bit(e.what());
    }
    return QString();
}

void TestVolumeAlsa::setThenRead_data() {
    QTest::addColumn<int>("percent");
    QTest::addColumn<long>("raw");
    QTest::newRow("silent") << 0 << 0L;
    QTest::newRow("30") << 30 << 30000L;
    QTest::newRow("full") << 100 << 100000L;
    QTest::newRow("1") << 1 << 1000L;
}

void TestVolumeAlsa::setThenRead() {
    QFETCH(int, percent);
    QFETCH(long, raw);
    placeMixer(100000);
    // Both channels start at 5, a value no row expects, so a channel that was left alone would
    // show.
    setState(5, 5, true);
    QCOMPARE(Utils::setVolum(percent), 1);
    QCOMPARE(state(), (QList<long>{raw, raw, 1}));
    QCOMPARE(Utils::volume(), percent);
}

void TestVolumeAlsa::everyPercentRoundTrips() {
    placeMixer(65536);
    // 65536 is no multiple of 100, so the rounding has to cancel out both ways: 1 % is 655.36
    // steps, stored as 655, and that is 0.999 %, shown as 1.
    for (int percent = 0; percent <= 100; ++percent) {
        Utils::setVolum(percent);
        QCOMPARE(Utils::volume(), percent);
    }
}

void TestVolumeAlsa::fullVolumeReadsAs100AndCanBeSetBack() {
    // What a mute and unmute pair does: read, mute, later set the read level.
    placeMixer(65536);
    setState(65536, 65536, true);
    const int level = Utils::volume();
    QCOMPARE(level, 100);
    QCOMPARE(Utils::setVolum(-1), 0);
    QCOMPARE(Utils::setVolum(level), 1);
    // The switch is still 0: setting a level does not unmute.
    QCOMPARE(state(), (QList<long>{65536, 65536, 0}));
}

void TestVolumeAlsa::coarseMixerRounds() {
    // 87 steps: 30 % is 26.1 steps, stored as 26, read back as 29.9 %, shown as 30.
    placeMixer(87);
    QCOMPARE(Utils::setVolum(30), 1);
    QCOMPARE(state().value(0), 26L);
    QCOMPARE(Utils::volume(), 30);
    setState(1, 1, true);
    QCOMPARE(Utils::volume(), 1);
    // 86 of 87 steps is 98.85 %, which must show as 99 and not as full volume.
    setState(86, 86, true);
    QCOMPARE(Utils::volume(), 99);
}

void TestVolumeAlsa::muteAndUnmute() {
    placeMixer(100);
    setState(40, 40, true);
    QCOMPARE(Utils::setVolum(-1), 0);
    QCOMPARE(state(), (QList<long>{40, 40, 0}));
    QCOMPARE(Utils::volume(), 40); // muting keeps the level
    QCOMPARE(Utils::setVolum(-2), 0);
    QCOMPARE(state(), (QList<long>{40, 40, 1}));
}

void TestVolumeAlsa::invalidValueTouchesNothing() {
    placeMixer(100);
    setState(40, 40, true);
    // 101 and -3 are the nearest values outside the accepted range, which runs from -2 (unmute)
    // and -1 (mute) up to 100.
    QCOMPARE(failureOf([] { Utils::setVolum(101); }), QStringLiteral("Invalid Arg"));
    QCOMPARE(failureOf([] { Utils::setVolum(-3); }), QStringLiteral("Invalid Arg"));
    QCOMPARE(state(), (QList<long>{40, 40, 1}));
}

void TestVolumeAlsa::noCard() {
    // A card index that no machine has: the step that fails is named.
    placeConfig("ctl.default { type hw card 31 }\n");
    QVERIFY(failureOf([] { Utils::volume(); }).startsWith(QStringLiteral("snd_mixer_attach")));
    QVERIFY(failureOf([] { Utils::setVolum(50); }).startsWith(QStringLiteral("snd_mixer_attach")));
    QVERIFY(failureOf([] { Utils::setVolum(-1); }).startsWith(QStringLiteral("snd_mixer_attach")));
}

void TestVolumeAlsa::noMasterElement() {
    placeMixer(100, QStringLiteral("PCM"));
    setState(40, 40, true);
    QVERIFY(failureOf([] { Utils::volume(); }).startsWith(QStringLiteral("snd_mixer_find_selem")));
    QVERIFY(failureOf([] { Utils::setVolum(-2); }).startsWith(QStringLiteral("snd_mixer_find_selem")));
    QCOMPARE(state(), (QList<long>{40, 40, 1}));
}

void TestVolumeAlsa::rawLevelMapping_data() {
    QTest::addColumn<long>("min");
    QTest::addColumn<long>("max");
    QTest::addColumn<double>("level");
    QTest::addColumn<long>("raw");
    QTest::newRow("zero based") << 0L << 100L << 0.5 << 50L;
    // Half of a range of 60 steps, counted from its lower end: -60 + 30 = -30.
    QTest::newRow("offset range") << -60L << 0L << 0.5 << -30L;
    QTest::newRow("rounds to nearest") << 0L << 87L << 0.3 << 26L;
    QTest::newRow("below range") << 0L << 100L << -1.0 << 0L;
    QTest::newRow("above range") << 0L << 100L << 2.0 << 100L;
    // With min equal to max the one possible value comes back, whatever the level.
    QTest::newRow("empty range") << 5L << 5L << 0.7 << 5L;
}

void TestVolumeAlsa::rawLevelMapping() {
    QFETCH(long, min);
    QFETCH(long, max);
    QFETCH(double, level);
    QFETCH(long, raw);
    QCOMPARE(Platform::levelToRaw(level, min, max), raw);
    // The way back may be off by half a step: 26 of 87 gives 0.2989 for 0.3, within 0.0057. An
    // empty range would divide by zero here, and a clamped level cannot be recovered, so both are
    // left out.
    if (max > min && level >= 0.0 && level <= 1.0)
        QVERIFY(qAbs(Platform::rawToLevel(raw, min, max) - level) <= 0.5 / double(max - min));
}

QTEST_GUILESS_MAIN(TestVolumeAlsa)
#include "volume_alsa.moc"
