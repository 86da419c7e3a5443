// The WCAG 2 contrast ratio against published figures, and the nearest
// readable shade that the device picker's battery text takes.
#include <QTest>

#include "core/colourcontrast.h"

// The tables feed colours to ColourContrast, and the checks judge the results through its own
// ratio and luminance. The ratio tests come first because readableOn is then measured with that
// same function: a shade passes if it reaches bodyText, moves the expected way in luminance and
// keeps its hue. A colour that is readable already must come back unchanged.
class TestColourContrast : public QObject {
    Q_OBJECT
private slots:
    void ratio_data() {
        QTest::addColumn<QColor>("a");
        QTest::addColumn<QColor>("b");
        QTest::addColumn<double>("expected");
        QTest::newRow("black on white") << QColor("#000000") << QColor("#FFFFFF") << 21.0;
        QTest::newRow("same colour") << QColor("#5B8DEF") << QColor("#5B8DEF") << 1.0;
        QTest::newRow("order does not matter") << QColor("#FFFFFF") << QColor("#000000") << 21.0;
        // Just below the body-text threshold: the classic grey on white.
        QTest::newRow("#777 on white") << QColor("#777777") << QColor("#FFFFFF") << 4.48;
        QTest::newRow("pure blue on white") << QColor("#0000FF") << QColor("#FFFFFF") << 8.59;
        QTest::newRow("white on mid blue") << QColor("#FFFFFF") << QColor("#5B8DEF") << 3.23;
    }
    void ratio() {
        QFETCH(QColor, a);
        QFETCH(QColor, b);
        QFETCH(double, expected);
        // The tolerance is tight enough to keep 4.48 apart from a threshold of 4.5, since a result
        // of 4.49 or more already fails.
        QVERIFY2(qAbs(ColourContrast::ratio(a, b) - expected) < 0.01,
                 qPrintable(QString::number(ColourContrast::ratio(a, b))));
    }

    void readableOn_data() {
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<bool>("darker");
        QTest::newRow("bright green on white darkens") << QColor("#00bd0d") << QColor("#FFFFFF") << true;
        QTest::newRow("yellow on white darkens") << QColor("#eab308") << QColor("#FFFFFF") << true;
        QTest::newRow("red on near black lightens") << QColor("#dc2626") << QColor("#25282C") << false;
        // Both directions can work here: against #767676 black reaches about 4.62 and white about
        // 4.54. The row fixes the choice as darker, although the colour starts out lighter than
        // its background.
        QTest::newRow("mid grey on mid grey") << QColor("#808080") << QColor("#767676") << true;
    }
    void readableOn() {
        QFETCH(QColor, colour);
        QFETCH(QColor, background);
        QFETCH(bool, darker);
        const QColor shade = ColourContrast::readableOn(colour, background);
        QVERIFY(ColourContrast::ratio(shade, background) >= ColourContrast::bodyText);
        // Compared with the starting colour, not with the background.
        QCOMPARE(ColourContrast::luminance(shade) < ColourContrast::luminance(colour), darker);
        // The hue stays: green stays green, red stays red (greys have none).
        if (colour.toHsl().hslSaturation() > 0)
            QVERIFY(qAbs(shade.toHsl().hslHue() - colour.toHsl().hslHue()) <= 2);
    }

    void readableColourIsKept() {
        const QColor red("#dc2626");
        QCOMPARE(ColourContrast::readableOn(red, QColor("#FFFFFF")), red);
    }
};

QTEST_APPLESS_MAIN(TestColourContrast)
#include "tst_colourcontrast.moc"
