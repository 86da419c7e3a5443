#include "app/themedicon.h"

#include <QAbstractButton>
#include <QColor>
#include <QEvent>
#include <QFile>
#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QSvgRenderer>

#include "core/config.h"

namespace {
// The shipped pictures in the light theme's blue, and their templates.
const QHash<QString, QString> &templates() {
    static const QHash<QString, QString> map{
        {QStringLiteral(":/img/ic_win.png"), QStringLiteral(":/img/svgs/avatar_win.svg")},
        {QStringLiteral(":/img/devices.png"), QStringLiteral(":/img/svgs/button_devices.svg")},
        {QStringLiteral(":/img/file.png"), QStringLiteral(":/img/svgs/button_file.svg")},
        {QStringLiteral(":/img/folder.png"), QStringLiteral(":/img/svgs/button_folder.svg")},
        {QStringLiteral(":/img/send.png"), QStringLiteral(":/img/svgs/button_send.svg")},
    };
    return map;
}
// The button icons are drawn at the size of the shipped pictures, so that
// QIcon scales them down as it did those.
constexpr int buttonIconSize = 64;
} // namespace

ThemedIcon::ThemedIcon(QAbstractButton *button, QString path)
    : QObject(button), button(button), path(std::move(path)) {
    button->installEventFilter(this);
    apply();
}

QPixmap ThemedIcon::picture(const QString &path, int size) {
    const auto found = templates().constFind(path);
    if (found != templates().constEnd()) {
        const Config *config = Config::instance();
        return render(found.value(), size, config->buttonColor, config->buttonTextColor);
    }
    const QPixmap shipped(path);
    return shipped.isNull() ? shipped
                            : shipped.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QPixmap ThemedIcon::render(const QString &svgTemplate, int size, const QColor &background,
                           const QColor &icon) {
    QPixmap pixmap(size, size);
    // Transparent also when the template is missing: a bare QPixmap would show
    // whatever its memory held.
    pixmap.fill(Qt::transparent);
    QFile source(svgTemplate);
    if (!source.open(QIODevice::ReadOnly))
        return pixmap;
    QString svg = QString::fromUtf8(source.readAll());
    svg.replace(QStringLiteral("__BG__"), background.name());
    svg.replace(QStringLiteral("__ICON__"), icon.name());
    QSvgRenderer renderer(svg.toUtf8());
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, size, size));
    return pixmap;
}

bool ThemedIcon::eventFilter(QObject *watched, QEvent *event) {
    if (watched == button && event->type() == QEvent::StyleChange)
        apply();
    return QObject::eventFilter(watched, event);
}

void ThemedIcon::apply() {
    button->setIcon(QIcon(picture(path, buttonIconSize)));
}
