#include "app/about.h"

#include <QLabel>

#include "app/updatechecker.h"
#include "buildvalues.h"
#include "ui_about.h"

About::About(QWidget *parent) : QWidget(parent), ui(std::make_unique<Ui::About>()) {
    ui->setupUi(this);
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
