#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class About;
}

// The about box: program icon, version and the link that starts a manual
// update check.
class About : public QWidget {
    Q_OBJECT

public:
    explicit About(QWidget *parent = nullptr);
    ~About() override;

    About(const About &) = delete;
    About &operator=(const About &) = delete;

private:
    std::unique_ptr<Ui::About> ui;
};
