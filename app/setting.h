#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class QButtonGroup;

namespace Ui {
class Setting;
}

// The settings window. A theme button applies and stores its theme at once;
// everything else is taken over, stored and applied when the window closes
// (closing is saving), after which sigUpdateSetting is emitted.
class Setting : public QWidget {
    Q_OBJECT

public:
    explicit Setting(QWidget *parent = nullptr);
    ~Setting() override;

    Setting(const Setting &) = delete;
    Setting &operator=(const Setting &) = delete;

    void setAutoStart(bool on);

    // A port as typed: a whole number 1..65535, blanks around it allowed.
    static std::optional<int> parsePort(const QString &text);
    // A receive folder as typed, cleaned; nothing when it is empty or relative.
    static std::optional<QString> parseFolder(const QString &text);
    // Line breaks are removed from one-line settings: a name, folder or key
    // with one would reach peers and files broken.
    static QString oneLine(QString text);

    // What the last close could not take over (empty when everything was taken).
    const QStringList &rejectedFields() const { return rejected; }

signals:
    void sigUpdateSetting();

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_selectPath_clicked();
    void on_receivceMute_stateChanged(int state);
    void onThemeRadioButtonClicked();

private:
    void fill();

    std::unique_ptr<Ui::Setting> ui;
    QButtonGroup *themeGroup;
    QStringList rejected;
};
