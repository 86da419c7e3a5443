#pragma once

#include <QObject>
#include <QPixmap>
#include <QString>

class QAbstractButton;
class QColor;

// The pictures that follow the theme's accent: the Windows avatar and the main
// window's button icons are drawn from SVG templates in the button colours of
// the current theme; every other picture is shown as it ships.
//
// As an object it keeps one button's icon in the theme: it is the button's
// child and sets the icon again after every theme change.
class ThemedIcon : public QObject {
    Q_OBJECT
public:
    ThemedIcon(QAbstractButton *button, QString path);

    // The picture of a resource path at size x size: themed where a template
    // stands for it, else the picture itself, scaled keeping its aspect ratio.
    static QPixmap picture(const QString &path, int size);
    // A template whose fills name "__BG__" and "__ICON__", in those colours,
    // rendered antialiased over a transparent size x size picture; an
    // unreadable template gives a transparent picture.
    static QPixmap render(const QString &svgTemplate, int size, const QColor &background, const QColor &icon);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void apply();

    QAbstractButton *button;
    QString path;
};
