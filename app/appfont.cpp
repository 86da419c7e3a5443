/*
 * Builds the application font as an ordered family list: the wanted family first, then the first
 * known CJK family that the font database reports as installed. The database is asked again on
 * each call and needs a running QGuiApplication, so make() belongs after its construction.
 */
#include "app/appfont.h"

#include <QFontDatabase>

QString AppFont::cjkFamily() {
    static const QStringList known = {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC"),
                                      QStringLiteral("Noto Sans CJK TC"),
                                      QStringLiteral("WenQuanYi Micro Hei"),
                                      QStringLiteral("Droid Sans Fallback")};
    const QStringList installed = QFontDatabase::families();
    // The order of the known list decides, not that of the database.
    for (const QString &family : known) {
        if (installed.contains(family)) {
            return family;
        }
    }
    return {};
}

QStringList AppFont::withCjkFallback(const QString &family) {
    QStringList families{family};
    const QString cjk = cjkFamily();
    // Skipped when the wanted family is itself the CJK font, which would otherwise be listed
    // twice.
    if (!cjk.isEmpty() && cjk != family) {
        families.append(cjk);
    }
    return families;
}

QFont AppFont::make() {
    QFont font;
    font.setFamilies(withCjkFallback(QStringLiteral("幼圆")));
    font.setPointSize(9);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}
