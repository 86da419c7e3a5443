/*
 * Asks a server for release data and turns the answer into an offer, a note that nothing is newer,
 * or silence. check() creates a checker whose constructor sends the request; onFinished() then
 * parses the body, lets decide() weigh it against the running build and the last declined version
 * code, and shows a box if one is due. Parsing, deciding and the link check are static and use no
 * member, so they work without a network. Declining an optional offer stores its version code in
 * the settings, which silences later automatic checks for that version.
 */
#include "app/updatechecker.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QUrlQuery>

#include <cmath>

#include "buildvalues.h"
#include "core/config.h"

namespace {

const QString title() {
    return QStringLiteral("检查更新");
}

// The function sits in a static local that setQuitFunction() overwrites and offer() calls when a
// mandatory release is declined.
std::function<void()> &quitFunction() {
    static std::function<void()> quit = [] { QCoreApplication::quit(); };
    return quit;
}

// A JSON number that is a whole version code; anything else reads as 0.
std::optional<qint64> wholeNumber(const QJsonValue &value) {
    // A missing key or a number written as a string gives nullopt, and the caller picks the
    // fallback.
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The bound lies below 2^53, about 9.007e15, up to which a double holds each whole number
    // exactly; the cast to qint64 cannot overflow either. A value such as 12.5 fails the floor
    // test.
    if (!std::isfinite(number) || number != std::floor(number) || std::fabs(number) > 9.0e15)
        return std::nullopt;
    return static_cast<qint64>(number);
}

bool isWebScheme(const QUrl &url) {
    return url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http");
}

// Server texts go on screen as they are, never as markup.
QMessageBox *makeBox(QWidget *parent, QMessageBox::Icon icon, const QString &boxTitle, const QString &text) {
    auto *box = new QMessageBox(icon, boxTitle, text, QMessageBox::NoButton, parent);
    box->setTextFormat(Qt::PlainText);
    return box;
}

} // namespace

void UpdateChecker::check(QWidget *parent, bool manual) {
    if (baseAddress().isEmpty()) {
        if (manual) {
            // The box may be destroyed with its parent while exec() runs; the QPointer then reads
            // null and the delete does nothing.
            QPointer<QMessageBox> box(
                makeBox(parent, QMessageBox::Warning, title(),
                        QStringLiteral("检测更新失败：") + QStringLiteral("此版本没有更新服务器")));
            box->setStandardButtons(QMessageBox::Ok);
            box->exec();
            delete box.data();
        }
        return;
    }
    new UpdateChecker(parent, manual);
}

UpdateChecker::UpdateChecker(QWidget *parent, bool manual)
    : QObject(parent), parentWidget(parent), manual(manual), network(new QNetworkAccessManager(this)),
      deadline(new QTimer(this)) {
    connect(network, &QNetworkAccessManager::finished, this, &UpdateChecker::onFinished);
    QNetworkRequest request(requestUrl(baseAddress()));
    // A redirect may not take the check to another server.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    QNetworkReply *reply = network->get(request);
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 received, qint64 total) {
        // The total is -1 while the length is unknown, so the received bytes are checked as well.
        if (received > maxBodyBytes || total > maxBodyBytes) {
            // Set before abort(), which can emit finished() at once and so run onFinished() inside
            // this call. The deadline below keeps the same order.
            tooLarge = true;
            reply->abort();
        }
    });
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [this, reply] {
        timedOut = true;
        reply->abort();
    });
    // One timer covers the whole exchange; progress does not restart it.
    deadline->start(timeoutMs);
}

QString UpdateChecker::baseAddress() {
    if (qEnvironmentVariableIsSet("QUILLMAR_UPDATE_BASE_URL"))
        return qEnvironmentVariable("QUILLMAR_UPDATE_BASE_URL");
    return QString::fromUtf8(BuildValues::updateBaseUrl);
}

QUrl UpdateChecker::requestUrl(const QString &base) {
    QUrl url(base + QStringLiteral("/get_version"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("type"), QString::fromUtf8(BuildValues::updateReleaseType));
    query.addQueryItem(QStringLiteral("versionCode"), QString::number(BuildValues::versionCode));
    query.addQueryItem(QStringLiteral("versionName"), QString::fromUtf8(BuildValues::versionName));
    url.setQuery(query);
    return url;
}

std::optional<UpdateChecker::Answer> UpdateChecker::parseAnswer(const QByteArray &body) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const std::optional<qint64> code = wholeNumber(object.value(QStringLiteral("versionCode")));
    // The version code is the one required field. The others fall back to false, 0 or an empty
    // text when they are absent or of another type.
    if (!code)
        return std::nullopt;
    Answer answer;
    answer.versionCode = *code;
    answer.isForceUpdate = object.value(QStringLiteral("isForceUpdate")).toBool();
    answer.forceUpdateMinVersion =
        wholeNumber(object.value(QStringLiteral("forceUpdateMinVersion"))).value_or(0);
    answer.version = object.value(QStringLiteral("version")).toString();
    answer.fileUrl = object.value(QStringLiteral("fileUrl")).toString();
    answer.updateContent = object.value(QStringLiteral("updateContent")).toString();
    return answer;
}

bool UpdateChecker::isMandatory(const Answer &answer) {
    // With build 10, a minimum of 12 makes the release mandatory, while a minimum of 10 does not:
    // the minimum version itself is still accepted.
    return answer.isForceUpdate && answer.forceUpdateMinVersion > BuildValues::versionCode;
}

UpdateChecker::Outcome UpdateChecker::decide(const Answer &answer, bool manual, qint64 declinedCode) {
    const bool mandatory = isMandatory(answer);
    if (answer.versionCode > BuildValues::versionCode) {
        // With build 10 and release 12, a silent check makes the offer when the declined code is
        // -1 or 11, and stays quiet when it is 12. A manual check or a mandatory release overrides
        // the earlier refusal.
        if (manual || declinedCode < answer.versionCode || mandatory)
            return Outcome::Offer;
        return Outcome::Nothing;
    }
    // A mandatory answer is offered even when its version code is not above the build's.
    if (mandatory)
        return Outcome::Offer;
    return manual ? Outcome::UpToDate : Outcome::Nothing;
}

QUrl UpdateChecker::downloadLink(const QString &fileUrl, const QString &base) {
    const QUrl server(base, QUrl::StrictMode);
    const QUrl given(fileUrl.trimmed(), QUrl::StrictMode);
    if (fileUrl.trimmed().isEmpty() || !server.isValid() || !given.isValid())
        return QUrl();
    // A path is resolved as a URL, never glued on as text, so that nothing in
    // it ("@host", "//host") can change the server it points to.
    const QUrl link = given.isRelative() ? server.resolved(given) : given;
    // The host is compared on the resolved link, because resolving a "//host" path takes over that
    // host.
    if (!isWebScheme(link) || link.host().isEmpty() ||
        link.host().compare(server.host(), Qt::CaseInsensitive) != 0 || !link.userInfo().isEmpty())
        return QUrl();
    const int defaultPort = link.scheme() == QLatin1String("https") ? 443 : 80;
    // A port that is not written counts as the default of the link's scheme, so an https link with
    // an explicit 443 matches a base without a port.
    if (link.port(defaultPort) != server.port(defaultPort))
        return QUrl();
    return link;
}

void UpdateChecker::setQuitFunction(std::function<void()> quit) {
    // An empty function restores the default instead of being stored, since calling it would
    // throw.
    quitFunction() = quit ? std::move(quit) : [] { QCoreApplication::quit(); };
}

void UpdateChecker::onFinished(QNetworkReply *reply) {
    deadline->stop();
    reply->deleteLater();
    // The deletion waits until control is back in the event loop that delivered this call, so the
    // members stay usable below, even while a box runs its nested loop.
    deleteLater();

    // Both flags are tested before the reply's error: abort() also leaves an error there, and its
    // general text would hide the real cause.
    if (timedOut) {
        warn(QStringLiteral("检测更新失败：") + QStringLiteral("服务器没有及时回答"));
        return;
    }
    if (tooLarge) {
        warn(QStringLiteral("检测更新失败：") + QStringLiteral("服务器的回答过大"));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        warn(QStringLiteral("检测更新失败：") + reply->errorString());
        return;
    }
    const std::optional<Answer> answer = parseAnswer(reply->read(maxBodyBytes + 1));
    if (!answer) {
        warn(QStringLiteral("检测更新失败：") + QStringLiteral("服务器的回答无效"));
        return;
    }
    QSettings *settings = Config::instance()->settingsFile.get();
    // With nothing stored the value is -1, which is below any version code from 0 up.
    const qint64 declined =
        settings ? settings->value(QStringLiteral("force_version"), -1).toLongLong() : qint64(-1);
    switch (decide(*answer, manual, declined)) {
    case Outcome::Offer:
        offer(*answer, baseAddress());
        break;
    case Outcome::UpToDate:
        inform(QStringLiteral("当前已是最新版本"));
        break;
    case Outcome::Nothing:
        break;
    }
}

void UpdateChecker::offer(const Answer &answer, const QString &base) {
    const bool mandatory = isMandatory(answer);
    // The box runs an event loop of its own: after it only these copies are
    // used, never the checker, which goes with its parent if that goes meanwhile.
    const bool wasManual = manual;
    const QPointer<QWidget> parent(parentWidget);
    const QPointer<QMessageBox> box(makeBox(parentWidget, QMessageBox::NoIcon,
                                            QStringLiteral("有新版本更新: ") + answer.version,
                                            answer.updateContent));
    box->setWindowIcon(QIcon(QStringLiteral(":/img/ic_launcher.png")));
    QPushButton *yes = box->addButton(QStringLiteral("打开下载链接"), QMessageBox::YesRole);
    QPushButton *no =
        box->addButton(mandatory ? QStringLiteral("退出") : QStringLiteral("不更新"), QMessageBox::NoRole);
    // Refusing is both the default and the escape choice, so pressing Enter or closing the box
    // never opens the link. For a mandatory release it leads to the quit function.
    box->setDefaultButton(no);
    box->setEscapeButton(no);
    box->exec();
    if (box.isNull())
        return;
    // Read before the box is deleted, as the buttons go with it; afterwards the pointers are only
    // compared, not followed.
    const QAbstractButton *clicked = box->clickedButton();
    delete box.data();
    // No button at all: the box was torn down by the application quitting,
    // and nothing more may start now.
    if (clicked == nullptr)
        return;
    if (clicked == yes) {
        const QUrl link = downloadLink(answer.fileUrl, base);
        if (link.isValid()) {
            QDesktopServices::openUrl(link);
        } else if (wasManual) {
            // The parent reads null if it was destroyed in the meantime, and the note then opens
            // without one.
            const QPointer<QMessageBox> note(makeBox(parent, QMessageBox::Warning, title(),
                                                     QStringLiteral("下载链接无效：") + answer.fileUrl));
            note->setStandardButtons(QMessageBox::Ok);
            note->exec();
            delete note.data();
        }
        return;
    }
    // Nothing is stored here, as decide() ignores the declined code for a mandatory release.
    if (mandatory) {
        quitFunction()();
        return;
    }
    if (QSettings *settings = Config::instance()->settingsFile.get())
        settings->setValue(QStringLiteral("force_version"), answer.versionCode);
}

void UpdateChecker::warn(const QString &text) {
    if (!manual)
        return;
    const QPointer<QMessageBox> box(makeBox(parentWidget, QMessageBox::Warning, title(), text));
    box->setStandardButtons(QMessageBox::Ok);
    box->exec();
    delete box.data();
}

void UpdateChecker::inform(const QString &text) {
    // Needs no test of "manual": decide() gives UpToDate only for a manual check.
    const QPointer<QMessageBox> box(makeBox(parentWidget, QMessageBox::Information, title(), text));
    box->setStandardButtons(QMessageBox::Ok);
    box->exec();
    delete box.data();
}
