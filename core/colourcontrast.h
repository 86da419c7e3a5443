#pragma once

#include <QColor>

// Contrast of text against what is behind it, as WCAG 2 measures it: the ratio
// of the relative luminances (sRGB), from 1:1 to 21:1. Body text wants 4.5:1.
class ColourContrast {
public:
    ColourContrast() = delete;

    static constexpr double bodyText = 4.5;

    static double luminance(const QColor &colour);
    static double ratio(const QColor &a, const QColor &b);
    // colour itself when it reaches minimum against background; otherwise the
    // nearest shade of it (same hue and saturation, darker on a light
    // background, lighter on a dark one) that does.
    static QColor readableOn(const QColor &colour, const QColor &background, double minimum = bodyText);
};
