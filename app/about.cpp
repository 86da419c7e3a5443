#include "app/about.h"

#include <QLabel>
#include <QPixmap>

#include "app/updatechecker.h"
#include "buildvalues.h"
#include "ui_about.h"

About::About(QWidget *parent) : QWidget(parent), ui(std::make_unique<Ui::About>()) {
    ui->setupUi(this);
    // A QWidget subclass paints the theme's background only when asked to.
    setAttribute(Qt::WA_StyledBackground, true);
    // The icon resource is larger than its row: shown whole, fitted to it.
    const int iconSide = ui->horizontalLayoutWidget_2->height() - 4;
    ui->label->setPixmap(QPixmap(QStringLiteral(":/img/ic_launcher.png"))
                             .scaled(iconSide, iconSide, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    setWindowTitle(QStringLiteral("关于"));
    setFixedSize(384, 350);
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    setWindowModality(Qt::ApplicationModal);
    ui->versionName->setText(QStringLiteral("V") + QString::fromUtf8(BuildValues::versionName));
    // Whatever the link's target: it is our own form's text.
    connect(ui->labelCheckUpdate, &QLabel::linkActivated, this,
            [this](const QString &) { UpdateChecker::check(this, true); });
}

About::~About() = default;
