/*
 * Fills the settings window from one Config snapshot and writes its widgets back in one Config
 * update when it closes. A port or folder that parsePort or parseFolder refuses keeps its stored
 * value and is named in a warning at the end. The theme goes its own way: a button click stores
 * and applies it, and closing leaves it alone. The language and autostart are applied after the
 * update and before sigUpdateSetting, so receivers of the signal find everything in place.
 */
#include "app/setting.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QRegularExpression>

#include "app/translationmanager.h"
#include "app/web/lhttpserver.h"
#include "core/config.h"
#include "core/platform/platform.h"
#include "ui_setting.h"

namespace {

// Row positions in languageComboBox: the entries in the form must keep this order, or fill and
// closeEvent would swap the languages.
constexpr int languageChinese = 0;
constexpr int languageEnglish = 1;

} // namespace

Setting::Setting(QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::Setting>()), themeGroup(new QButtonGroup(this)) {
    ui->setupUi(this);
    // A QWidget subclass paints the theme's background only when asked to.
    setAttribute(Qt::WA_StyledBackground, true);
    setWindowTitle(tr("设置"));
    setWindowFlags(Qt::Window | Qt::WindowCloseButtonHint);
    setFixedSize(500, 380);
    setWindowModality(Qt::ApplicationModal);

    themeGroup->addButton(ui->radioButton_auto);
    themeGroup->addButton(ui->radioButton_dark);
    themeGroup->addButton(ui->radioButton_light);
    themeGroup->addButton(ui->radioButton_emerald);
    connect(themeGroup, &QButtonGroup::buttonClicked, this, &Setting::onThemeRadioButtonClicked);
    // Checking a radio button from code does not raise buttonClicked, so filling the form neither
    // stores nor sends a theme.
    fill();
}

Setting::~Setting() = default;

void Setting::fill() {
    // A local copy, so all the widgets show the same state of the settings.
    const Config::Snapshot settings = Config::instance()->snapshot();
    ui->webService->setChecked(settings.web_service);
    ui->openWebService->setChecked(settings.open_web_service);
    ui->userName->setPlainText(settings.userName);
    ui->filePath->setPlainText(settings.filePath);
    ui->tcpPort->setPlainText(QString::number(settings.tcpPort));
    ui->udpPort->setPlainText(QString::number(settings.udpPort));
    ui->receivceMute->setChecked(settings.receive_mute);
    ui->encdata->setChecked(settings.enc_data);
    ui->contextMenu->setChecked(settings.contextMenu);
    ui->acceptRecvFiles->setChecked(settings.accept_recv_files);
    ui->allowBackgroundRunning->setChecked(settings.allow_background_running);
    ui->autoStart->setChecked(settings.auto_start);
    ui->messageKey->setPlainText(settings.messageKey);

    // Any other language leaves the combo box at the form's own selection, and closing then stores
    // what that row stands for.
    if (settings.language == QLatin1String("zh_CN"))
        ui->languageComboBox->setCurrentIndex(languageChinese);
    else if (settings.language == QLatin1String("en"))
        ui->languageComboBox->setCurrentIndex(languageEnglish);

    // An empty name stands for the automatic theme; an unknown name checks none of the buttons
    // here.
    if (settings.theme.isEmpty())
        ui->radioButton_auto->setChecked(true);
    else if (settings.theme == QLatin1String("dark"))
        ui->radioButton_dark->setChecked(true);
    else if (settings.theme == QLatin1String("light"))
        ui->radioButton_light->setChecked(true);
    else if (settings.theme == QLatin1String("emerald"))
        ui->radioButton_emerald->setChecked(true);
}

std::optional<int> Setting::parsePort(const QString &text) {
    // The pattern refuses signs, which toInt would accept, and five digits cannot overflow an int.
    // So " 8080 " gives 8080 and "+80" fails here, while "0" and "70000" pass the pattern and fail
    // the range check below.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    const QString trimmed = text.trimmed();
    if (!digits.match(trimmed).hasMatch())
        return std::nullopt;
    const int port = trimmed.toInt();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

QString Setting::oneLine(QString text) {
    // Covers the Unicode line and paragraph separators too. Breaks are dropped without a space in
    // their place: "ab", a line feed and "cd" become "abcd".
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n\\x{2028}\\x{2029}]"));
    return text.remove(breaks);
}

std::optional<QString> Setting::parseFolder(const QString &text) {
    const QString folder = oneLine(text);
    // Trimming serves only the test for emptiness; blanks in the path itself are kept, so a path
    // with a leading blank counts as relative and is refused. An accepted "/data//in/../out/"
    // comes back as "/data/out".
    if (folder.trimmed().isEmpty() || QDir::isRelativePath(folder))
        return std::nullopt;
    return QDir::cleanPath(folder);
}

void Setting::onThemeRadioButtonClicked() {
    const QAbstractButton *checked = themeGroup->checkedButton();
    // Stays empty for the automatic button, which is the form fill expects when it reads the theme
    // back.
    QString name;
    if (checked == ui->radioButton_dark)
        name = QStringLiteral("dark");
    else if (checked == ui->radioButton_light)
        name = QStringLiteral("light");
    else if (checked == ui->radioButton_emerald)
        name = QStringLiteral("emerald");
    Config *config = Config::instance();
    // Stored first, then applied; sendTheme is passed no name, so the new theme has to be in place
    // before it is called.
    config->update([&name](Config::Snapshot &settings) { settings.theme = name; });
    config->setTheme(name);
    LHttpServer::sendTheme();
}

void Setting::on_selectPath_clicked() {
    const QString chosen = QFileDialog::getExistingDirectory(
        this, tr("选择文件夹"), Config::instance()->snapshot().filePath, QFileDialog::ShowDirsOnly);
    // A cancelled dialog returns an empty string and must not wipe the typed path. A chosen folder
    // only changes the text field; it is stored on closing like a typed one.
    if (!chosen.isEmpty())
        ui->filePath->setPlainText(chosen);
}

void Setting::on_receivceMute_stateChanged(int state) {
    // Nothing is stored on a toggle; closeEvent reads the check box.
    Q_UNUSED(state);
}

void Setting::setAutoStart(bool on) {
    Platform::setAutostart(on, QCoreApplication::applicationFilePath());
}

void Setting::closeEvent(QCloseEvent *event) {
    // Cleared on every close, so that rejectedFields describes the latest one only.
    rejected.clear();
    const std::optional<QString> folder = parseFolder(ui->filePath->toPlainText());
    const std::optional<int> tcp = parsePort(ui->tcpPort->toPlainText());
    const std::optional<int> udp = parsePort(ui->udpPort->toPlainText());
    if (!folder)
        rejected.append(QStringLiteral("保存路径"));
    if (!tcp)
        rejected.append(QStringLiteral("TCP端口"));
    if (!udp)
        rejected.append(QStringLiteral("UDP端口"));

    const QString userName = oneLine(ui->userName->toPlainText());
    const QString messageKey = oneLine(ui->messageKey->toPlainText());
    const QString language = ui->languageComboBox->currentIndex() == languageEnglish
                                 ? QStringLiteral("en")
                                 : QStringLiteral("zh_CN");
    bool autoStart = false;
    Config *config = Config::instance();
    // The callback captures locals by reference and sets autoStart, which is read right after, so
    // update has to run it before returning. Only accepted values are assigned: with "70000" as
    // the TCP port and "9000" as the UDP port, the old TCP port stays and UDP becomes 9000. The
    // theme is left out, because its button has already stored it.
    config->update([&](Config::Snapshot &settings) {
        settings.userName = userName;
        if (folder)
            settings.filePath = *folder;
        settings.messageKey = messageKey;
        if (tcp)
            settings.tcpPort = *tcp;
        if (udp)
            settings.udpPort = *udp;
        settings.receive_mute = ui->receivceMute->isChecked();
        settings.enc_data = ui->encdata->isChecked();
        settings.contextMenu = ui->contextMenu->isChecked();
        settings.web_service = ui->webService->isChecked();
        settings.open_web_service = ui->openWebService->isChecked();
        settings.accept_recv_files = ui->acceptRecvFiles->isChecked();
        settings.allow_background_running = ui->allowBackgroundRunning->isChecked();
        settings.auto_start = ui->autoStart->isChecked();
        autoStart = settings.auto_start;
        settings.language = language;
    });
    TranslationManager::instance()->setLanguage(language);
    setAutoStart(autoStart);
    event->accept();
    emit sigUpdateSetting();

    // Said last, so that nothing is left to do after the box's own event loop.
    if (!rejected.isEmpty()) {
        // The parent window owns the box, since this window has already accepted its close.
        QMessageBox box(QMessageBox::Warning, QStringLiteral("设置"),
                        QStringLiteral("以下设置无效，已保留原来的值：") +
                            rejected.join(QStringLiteral("、")) +
                            QStringLiteral("\n端口须为 1 到 65535 之间的整数，保存路径须为完整路径。"),
                        QMessageBox::Ok, parentWidget());
        box.exec();
    }
}
