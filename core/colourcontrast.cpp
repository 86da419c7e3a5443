#include "core/colourcontrast.h"

#include <algorithm>
#include <cmath>

namespace {
double linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}
} // namespace

double ColourContrast::luminance(const QColor &colour) {
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

double ColourContrast::ratio(const QColor &a, const QColor &b) {
    const double first = luminance(a);
    const double second = luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor ColourContrast::readableOn(const QColor &colour, const QColor &background, double minimum) {
    if (ratio(colour, background) >= minimum)
        return colour;
    const bool darken = luminance(background) > 0.18;
    const QColor hsl = colour.toHsl();
    // Lightness steps of 1/255 from the colour's own towards black or white,
    // which reaches 21:1 against anything at the end.
    for (int lightness = hsl.lightness(); lightness >= 0 && lightness <= 255; lightness += darken ? -1 : 1) {
        const QColor shade = QColor::fromHsl(hsl.hslHue(), hsl.hslSaturation(), lightness).toRgb();
        if (ratio(shade, background) >= minimum)
            return shade;
    }
    return darken ? QColor(Qt::black) : QColor(Qt::white);
}
