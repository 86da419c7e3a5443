#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

// The application font: "幼圆" where it exists, else a CJK font of the system,
// so that Chinese texts never render as boxes.
class AppFont {
public:
    AppFont() = delete;

    static QFont make();
    // The families to try after a wanted family that may be missing.
    static QStringList withCjkFallback(const QString &family);
    // The first installed family of a known CJK font, empty when none is.
    static QString cjkFamily();
};
