#include "app/web/webaccess.h"

#include "app/web/approvalquestions.h"
#include "app/web/lhttpserver.h"
#include "app/web/tokendbutil.h"
#include "core/config.h"
#include "core/utils.h"
#include "http/httpserver.h"
#include "http/request.h"
#include "http/response.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSysInfo>

namespace {

const QString refusedText = QStringLiteral("访问权限已失效，请刷新主页后授权");

bool isPort(const QString &text) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    return digits.match(text).hasMatch();
}

// Expects a name already in lower case, as hostAllowed() passes it. The empty check matters
// because a Host of ":8080" leaves an empty name, which would equal an empty machine name.
bool isOwnName(const QString &name) {
    const QString own = QSysInfo::machineHostName().toLower();
    if (name == QLatin1String("localhost"))
        return true;
    return !own.isEmpty() && (name == own || name == own + QStringLiteral(".local"));
}

QString themeName() {
    const QString theme = Config::instance()->snapshot().theme;
    return theme.isEmpty() ? QStringLiteral("follow_system") : theme;
}

// The token for a page without an approved one; unless every browser passes,
// the desktop is asked about it (or already is).
QString issueToken(const QString &ip, bool everyonePasses) {
    const QString fresh = Utils::getUUID();
    return everyonePasses ? fresh : ApprovalQuestions::instance().ask(ip, fresh);
}

// The page's own requests are same-origin; a typed address is "none".
bool fromThisPage(const Request &request) {
    const QString site = request.getHeaderValue(QStringLiteral("Sec-Fetch-Site")).trimmed().toLower();
    return site.isEmpty() || site == QLatin1String("same-origin") || site == QLatin1String("none");
}

QString compact(const QJsonObject &object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

bool hostAllowed(const QString &host) {
    if (host.isNull())
        return true;
    QString name = host.trimmed().toLower();
    // Brackets mark an IPv6 literal. For "[::1]:8080" the bracket closes at index 4, the rest
    // ":8080" passes as a port and "::1" is parsed as the address.
    if (name.startsWith(QLatin1Char('['))) {
        const int close = name.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        const QString rest = name.mid(close + 1);
        if (!rest.isEmpty() && !(rest.startsWith(QLatin1Char(':')) && isPort(rest.mid(1))))
            return false;
        return QHostAddress(name.mid(1, close - 1)).protocol() == QAbstractSocket::IPv6Protocol;
    }
    const int colon = name.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        // An IPv6 address without brackets ends here: "::1" has its first colon at 0, and the
        // remaining ":1" is not a port.
        if (!isPort(name.mid(colon + 1)))
            return false;
        name.truncate(colon);
    }
    static const QRegularExpression dotted(QStringLiteral("^[0-9]{1,3}(\\.[0-9]{1,3}){3}$"));
    if (dotted.match(name).hasMatch())
        return QHostAddress(name).protocol() == QAbstractSocket::IPv4Protocol;
    return isOwnName(name);
}

// Host includes the port, so a page from another port of the same machine counts as foreign. The
// literal Origin "null" that browsers send for opaque origins does not match either.
bool originAllowed(const Request &request) {
    const QString origin = request.getHeaderValue(QStringLiteral("Origin"));
    if (origin.isNull())
        return true;
    const QString host = request.getHeaderValue(QStringLiteral("Host"));
    if (host.isNull())
        return false;
    return QString::compare(origin.trimmed(), QStringLiteral("http://") + host.trimmed(),
                            Qt::CaseInsensitive) == 0;
}

void webRequestFilter(Request *request, Response *response, HttpHandler handler) {
    if (!hostAllowed(request->getHeaderValue(QStringLiteral("Host")))) {
        response->writeStatus(403, QStringLiteral("Forbidden"));
        return;
    }
    const bool post = request->getRequestMethod() == QLatin1String("POST");
    const bool upgrade = HttpServer::pathMatches(QStringLiteral("/wss"), request->getRequestURL());
    // Any page the user visits could otherwise raise a question naming the user's own address.
    const bool asks = HttpServer::pathMatches(QStringLiteral("/initConfig"), request->getRequestURL());
    if (((post || upgrade || asks) && !originAllowed(*request)) || (asks && !fromThisPage(*request))) {
        response->writeStatus(403, QStringLiteral("Forbidden"));
        return;
    }
    if (!Config::instance()->snapshot().open_web_service) {
        for (const QString &pattern : LHttpServer::paths) {
            if (!HttpServer::pathMatches(pattern, request->getRequestURL()))
                continue;
            const QString token = post ? request->getHeaderValue(QStringLiteral("token"))
                                       : request->getPathParam(QStringLiteral("token"));
            if (token.isEmpty() || TokenDBUtil::instance().queryToken(token).isEmpty()) {
                response->write302(refusedText, QStringLiteral("/"));
                return;
            }
        }
    }
    handler(request, response);
}

void initConfig(Request *request, Response *response) {
    const Config::Snapshot settings = Config::instance()->snapshot();
    QJsonObject answer;
    answer.insert(QStringLiteral("rootPath"), QStringLiteral("/"));
    answer.insert(QStringLiteral("theme"), themeName());
    answer.insert(QStringLiteral("menus"), LHttpServer::webMenus);

    const QString ip = request->getClientIP();
    QString token = request->getHeaderValue(QStringLiteral("token"));
    bool pass = false;
    const Token row = TokenDBUtil::instance().queryCustomIp(ip);
    if (!row.isNull()) {
        token = row.getToken();
        pass = true;
    } else if (token.isNull()) {
        pass = settings.open_web_service;
        token = issueToken(ip, pass);
        response->addHeader(QStringLiteral("token"), token);
    } else if (!TokenDBUtil::instance().queryToken(token).isEmpty()) {
        pass = true;
    } else {
        pass = settings.open_web_service;
        token = issueToken(ip, pass);
    }
    answer.insert(QStringLiteral("token"), token);
    answer.insert(QStringLiteral("pass"), pass);
    answer.insert(QStringLiteral("name"), settings.userName);
    response->writeString(compact(answer));
}

void checkPass(Request *request, Response *response) {
    const QString token = request->getHeaderValue(QStringLiteral("token"));
    const bool pass = !token.isEmpty() && !TokenDBUtil::instance().queryToken(token).isEmpty();
    if (!pass)
        ApprovalQuestions::instance().poll(request->getClientIP(), token);
    response->writeString(compact(QJsonObject{{QStringLiteral("pass"), pass}}));
}
