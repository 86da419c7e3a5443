// Access to the web service over real HTTP: the token filter on every
// protected route, "/initConfig" and "/checkPass", the bounded approval
// questions, Host and Origin refusals, and the token store across a restart.
#include "app/web/approvalquestions.h"
#include "app/web/tokendbutil.h"
#include "app/web/webaccess.h"
#include "core/utils.h"
#include "support/mockclock.h"
#include "webfixture.h"

#include <QHostInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTest>

#include <thread>
#include <vector>

using namespace WebFixture;

namespace {

// The body sent with the filter's redirect, compared byte for byte as UTF-8.
const QByteArray refused = QStringLiteral("访问权限已失效，请刷新主页后授权").toUtf8();

// 32 lower-case hex digits and nothing else, so an empty string, as from a missing JSON key, is no
// token.
bool isToken(const QString &text) {
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
    return hex.match(text).hasMatch();
}

// A request for a route, with the token placed as the case asks.
QByteArray routed(const QByteArray &method, const QByteArray &path, const QByteArray &token,
                  const QByteArray &place) {
    // A place other than "query" or "header" sends no token at all. An empty token in "query"
    // still yields "?token=", so "sent but empty" and "not sent" are different requests.
    QByteArray target = path;
    QByteArray headers;
    if (place == "query")
        target += "?token=" + token;
    else if (place == "header")
        headers = "token: " + token + "\r\n";
    if (method == "POST")
        return post(target, "{}", headers);
    return get(target, headers);
}

} // namespace

// The service is new for each test and each data row, while the settings folder, the clock and the
// singletons last for the whole run. A test that changes one of those must undo it, or rely on
// init() and cleanup() doing so.
class TestWebAccess : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void filterMatrix_data();
    void filterMatrix();
    void pathsAreDecodedAndCaseSensitive_data();
    void pathsAreDecodedAndCaseSensitive();
    void firstVisit();
    void storedToken();
    void unknownOrEmptyToken_data();
    void unknownOrEmptyToken();
    void openServicePassesEveryone();
    void perAddressRow();
    void theme_data();
    void theme();
    void checkPass();
    void parallelFirstVisitsAskOnce();
    void refusedAddressIsAskedAgain();
    void hosts_data();
    void hosts();
    void origins_data();
    void origins();
    void tokensSurviveRestart();

private:
    QString approvedToken();
    QTemporaryDir home;
    MockClock clock;
    std::unique_ptr<Service> service;
};

// Runs once, ahead of the first init(), so the settings are in place before any Service is made.
// The mock clock lets cleanup() expire questions at once instead of waiting out their lifetime.
void TestWebAccess::initTestCase() {
    QVERIFY(home.isValid());
    initSettings(home);
    ApprovalQuestions::instance().setClock(clock.function());
}

void TestWebAccess::init() {
    // Several tests open the service to everyone, and the setting outlives their Service, so each
    // test starts with the check on again.
    setOpenWebService(false);
    service = std::make_unique<Service>();
}

// The tests' visits share the address 127.0.0.1. With a question still pending for it, the next
// test would be handed the old token and see no new signal.
void TestWebAccess::cleanup() {
    service.reset();
    // Whatever a test left open expires before the next one asks.
    clock.advance(ApprovalQuestions::lifetime);
}

// Puts a token straight into the store, skipping the question to the desktop. Call it only while a
// Service exists, since the store closes with the service.
QString TestWebAccess::approvedToken() {
    const QString token = Utils::getUUID();
    TokenDBUtil::instance().addToken(token, false, QStringLiteral("127.0.0.1"));
    return token;
}

// Nine routes, open and closed, with five token cases each: 90 rows. On a closed service only a
// stored token in the right place passes, the header for POST and the query for GET; on an open
// one every case passes.
void TestWebAccess::filterMatrix_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<QByteArray>("place");
    QTest::addColumn<bool>("open");
    QTest::addColumn<bool>("passes");
    const QList<QPair<QByteArray, QByteArray>> routes = {
        {"GET", "/file/a.txt"},      {"POST", "/files"},         {"GET", "/wss"},
        {"POST", "/compressMedias"}, {"POST", "/compressFiles"}, {"POST", "/uploadFile"},
        {"POST", "/chatUploadFile"}, {"POST", "/media"},         {"GET", "/imageload/1"}};
    for (const auto &route : routes) {
        const QByteArray right = route.first == "POST" ? "header" : "query";
        const QByteArray wrong = route.first == "POST" ? "query" : "header";
        for (const bool open : {false, true}) {
            const QByteArray name = route.first + " " + route.second + (open ? " open" : "");
            QTest::newRow(name + " no token")
                << route.first << route.second << QByteArray() << QByteArray("none") << open << open;
            QTest::newRow(name + " empty")
                << route.first << route.second << QByteArray() << right << open << open;
            // Has the form of a real token, so it can only be turned down for not being in the
            // store.
            QTest::newRow(name + " unknown")
                << route.first << route.second << QByteArray("0123456789abcdef0123456789abcdef") << right
                << open << open;
            // "APPROVED" is a marker that the test replaces with a stored token. The rows are
            // built before init() has made the service, so no token can be stored here yet.
            QTest::newRow(name + " wrong place")
                << route.first << route.second << QByteArray("APPROVED") << wrong << open << open;
            QTest::newRow(name + " approved")
                << route.first << route.second << QByteArray("APPROVED") << right << open << true;
        }
    }
}

void TestWebAccess::filterMatrix() {
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, token);
    QFETCH(QByteArray, place);
    QFETCH(bool, open);
    QFETCH(bool, passes);
    setOpenWebService(open);
    if (token == "APPROVED")
        token = approvedToken().toUtf8();
    const HttpAnswer answer = service->ask(routed(method, path, token, place), 3000);
    if (passes) {
        // Passing means only that the filter let the request through. The route may still answer
        // with an error of its own, as "{}" is no complete request for every one of them.
        QVERIFY2(status(answer) != 302 && status(answer) != 403, answer.statusLine.constData());
    } else {
        // A refusal sends the browser back to the main page, where access can be asked for again.
        QCOMPARE(answer.statusLine, QByteArray("HTTP/1.1 302 Found"));
        QCOMPARE(answer.header("Location"), QByteArray("/"));
        QCOMPARE(answer.body, refused);
    }
}

// The status tells how far a request got: 404 means no route matched, 302 means a route matched
// and the filter then refused the missing token. "%65" is the letter e, so "/fil%65s" reaches
// "/files".
void TestWebAccess::pathsAreDecodedAndCaseSensitive_data() {
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("expected");
    QTest::newRow("upper case is no route") << QByteArray("/FILES") << 404;
    QTest::newRow("escaped letter is the route") << QByteArray("/fil%65s") << 302;
    QTest::newRow("prefix before the route") << QByteArray("/x/files") << 302;
    QTest::newRow("apps has no route") << QByteArray("/apps") << 404;
    QTest::newRow("apkfile has no route") << QByteArray("/apkfile/a.apk") << 404;
}

void TestWebAccess::pathsAreDecodedAndCaseSensitive() {
    QFETCH(QByteArray, target);
    QFETCH(int, expected);
    const HttpAnswer answer = service->ask(get(target));
    QCOMPARE(status(answer), expected);
    // Also the answers of no route.
    QCOMPARE(answer.header("Referrer-Policy"), QByteArray("no-referrer"));
}

void TestWebAccess::firstVisit() {
    // The spy has to exist before the request, or it could miss the signal.
    QSignalSpy asked(&window(), &QuillmarWindowSignals::sigNewWebClient);
    const HttpAnswer answer = service->ask(post("/initConfig", "{\"test\":1}"));
    QCOMPARE(answer.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(answer.header("Referrer-Policy"), QByteArray("no-referrer"));
    const QJsonObject body = json(answer.body);
    const QString token = body.value("token").toString();
    QVERIFY(isToken(token));
    // A visit that sends no token header gets its new token twice, in the body and in an answer
    // header.
    QCOMPARE(answer.header("token"), token.toUtf8());
    // Compared as a JSON value, because a missing key is undefined and differs from false, while
    // toBool() would turn both into false.
    QCOMPARE(body.value("pass"), QJsonValue(false));
    QCOMPARE(body.value("rootPath").toString(), QStringLiteral("/"));
    QCOMPARE(body.value("name").toString(), Config::instance()->snapshot().userName);
    const QJsonArray menus = body.value("menus").toArray();
    QCOMPARE(menus.size(), 3);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    QCOMPARE(
        menus.at(0).toObject(),
        (QJsonObject{{"key", "media"}, {"text", QStringLiteral("图片")}, {"icon", "nav-item-media-img"}}));
    QCOMPARE(menus.at(1).toObject().value("text").toString(), QStringLiteral("文件列表"));
    QCOMPARE(menus.at(2).toObject().value("icon").toString(), QStringLiteral("nav-item-media-record"));
    // The signal may arrive after the HTTP answer, so this keeps running the event loop until the
    // count is right or time runs out.
    QTRY_COMPARE(asked.count(), 1);
    QCOMPARE(asked.at(0).at(0).toString(), token);
    QCOMPARE(asked.at(0).at(1).toString(), QStringLiteral("127.0.0.1"));
    // Not stored until the desktop agrees.
    QCOMPARE(json(service->ask(post("/checkPass", "", "token: " + token.toUtf8() + "\r\n")).body),
             (QJsonObject{{"pass", false}}));
}

void TestWebAccess::storedToken() {
    const QString token = approvedToken();
    QSignalSpy asked(&window(), &QuillmarWindowSignals::sigNewWebClient);
    const HttpAnswer answer = service->ask(get("/initConfig", "token: " + token.toUtf8() + "\r\n"));
    const QJsonObject body = json(answer.body);
    QCOMPARE(body.value("token").toString(), token);
    QCOMPARE(body.value("pass"), QJsonValue(true));
    // Null means that the header is absent: a token the client already holds is repeated in the
    // body only.
    QVERIFY(answer.header("token").isNull());
    // Proving that nothing is asked takes a pause, so that a late signal would still be counted.
    QTest::qWait(50);
    QCOMPARE(asked.count(), 0);
}

void TestWebAccess::unknownOrEmptyToken_data() {
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("unknown") << QByteArray("0123456789abcdef0123456789abcdef");
    QTest::newRow("empty") << QByteArray();
}

void TestWebAccess::unknownOrEmptyToken() {
    QFETCH(QByteArray, sent);
    QSignalSpy asked(&window(), &QuillmarWindowSignals::sigNewWebClient);
    // The empty row sends a token header without a value, which is not the same as sending none.
    const HttpAnswer answer = service->ask(get("/initConfig", "token: " + sent + "\r\n"));
    const QJsonObject body = json(answer.body);
    const QString token = body.value("token").toString();
    QVERIFY(isToken(token));
    QVERIFY(token.toUtf8() != sent);
    QCOMPARE(body.value("pass"), QJsonValue(false));
    // Unlike in firstVisit(), the new token comes in the body alone, because the request did carry
    // a token header.
    QVERIFY(answer.header("token").isNull());
    QTRY_COMPARE(asked.count(), 1);
    QCOMPARE(asked.at(0).at(0).toString(), token);
}

void TestWebAccess::openServicePassesEveryone() {
    setOpenWebService(true);
    QSignalSpy asked(&window(), &QuillmarWindowSignals::sigNewWebClient);
    const QJsonObject first = json(service->ask(get("/initConfig")).body);
    QCOMPARE(first.value("pass"), QJsonValue(true));
    QVERIFY(isToken(first.value("token").toString()));
    const QJsonObject unknown = json(service->ask(get("/initConfig", "token: abc\r\n")).body);
    QCOMPARE(unknown.value("pass"), QJsonValue(true));
    QTest::qWait(50);
    QCOMPARE(asked.count(), 0);
    // Tokens issued meanwhile are not stored: with the check back on they are asked about.
    setOpenWebService(false);
    // The token issued while the service was open is sent again. It was never stored, so it now
    // fails and brings up the first question.
    const QByteArray again = "token: " + first.value("token").toString().toUtf8() + "\r\n";
    QCOMPARE(json(service->ask(get("/initConfig", again)).body).value("pass"), QJsonValue(false));
    QTRY_COMPARE(asked.count(), 1);
}

void TestWebAccess::perAddressRow() {
    {
        // A row marked custom stands for its address: a visit from there gets the row's id as its
        // token, whatever it sent. The inner block ends the query before the service is asked.
        QSqlQuery insert(TokenDBUtil::instance().getThreadLocalDb());
        QVERIFY(
            insert.exec("INSERT INTO token (id, ip, custom, isdel) VALUES ('customrow', '127.0.0.1', 1, 0)"));
    }
    QSignalSpy asked(&window(), &QuillmarWindowSignals::sigNewWebClient);
    const QJsonObject body = json(service->ask(get("/initConfig", "token: whatever\r\n")).body);
    QCOMPARE(body.value("token").toString(), QStringLiteral("customrow"));
    QCOMPARE(body.value("pass"), QJsonValue(true));
    QSqlQuery remove(TokenDBUtil::instance().getThreadLocalDb());
    QVERIFY(remove.exec("DELETE FROM token WHERE id = 'customrow'"));
    QTest::qWait(50);
    QCOMPARE(asked.count(), 0);
}

void TestWebAccess::theme_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("sent");
    QTest::newRow("empty follows the system") << QString() << "follow_system";
    QTest::newRow("dark") << "dark"
                          << "dark";
}

void TestWebAccess::theme() {
    QFETCH(QString, setting);
    QFETCH(QString, sent);
    {
        // The theme is shared with the service, so it is written under the mutex. The block
        // releases the lock before the request goes out.
        QMutexLocker lock(&Config::instance()->mutex);
        Config::instance()->theme = setting;
    }
    QCOMPARE(json(service->ask(get("/initConfig")).body).value("theme").toString(), sent);
}

void TestWebAccess::checkPass() {
    // Comparing the whole object also proves that the answer holds nothing beside "pass".
    QCOMPARE(json(service->ask(post("/checkPass", "")).body), (QJsonObject{{"pass", false}}));
    QCOMPARE(status(service->ask(get("/checkPass"))), 405);
    const QByteArray token = approvedToken().toUtf8();
    QCOMPARE(json(service->ask(post("/checkPass", "", "token: " + token + "\r\n")).body),
             (QJsonObject{{"pass", true}}));
    // The token belongs in the header of a POST.
    QCOMPARE(json(service->ask(post("/checkPass?token=" + token, "")).body), (QJsonObject{{"pass", false}}));
}

void TestWebAccess::parallelFirstVisitsAskOnce() {
    QSignalSpy asked(&window(), &QuillmarWindowSignals::sigNewWebClient);
    // Sized in advance, so each thread writes an element of its own and the vector never moves its
    // contents: no lock is needed.
    std::vector<QString> tokens(50);
    std::vector<std::thread> visits;
    const quint16 port = service->http->port();
    for (size_t i = 0; i < tokens.size(); ++i) {
        // The index is captured by value because the loop goes on changing it; the port was read
        // beforehand, so the threads never touch the service object.
        visits.emplace_back([&tokens, i, port] {
            tokens[i] = json(HttpAnswer(exchange(port, get("/initConfig"))).body).value("token").toString();
        });
    }
    // All threads are joined before anything is checked. A failing check returns at once, and
    // destroying a thread that was not joined ends the program.
    for (std::thread &visit : visits)
        visit.join();
    QTRY_COMPARE(asked.count(), 1);
    // The first question has arrived by now; the extra wait would catch a second one that comes
    // late.
    QTest::qWait(100);
    QCOMPARE(asked.count(), 1);
    // Every visit of the pending address got the question's token, whatever it sent.
    const QString token = asked.at(0).at(0).toString();
    QVERIFY(isToken(token));
    for (const QString &each : tokens)
        QCOMPARE(each, token);
    // While the question is pending, no token, an unknown one and the pending one itself get the
    // same answer: the question's token, not yet passed.
    for (const QByteArray &sent :
         {QByteArray(), QByteArray("0123456789abcdef0123456789abcdef"), token.toUtf8()}) {
        const QJsonObject again = json(service->ask(get("/initConfig", "token: " + sent + "\r\n")).body);
        QCOMPARE(again.value("token").toString(), token);
        QCOMPARE(again.value("pass"), QJsonValue(false));
    }
    // The signal carries the token first and the address second, while approve() takes them the
    // other way round.
    QVERIFY(ApprovalQuestions::instance().approve(asked.at(0).at(1).toString(), token));
    QCOMPARE(json(service->ask(post("/checkPass", "", "token: " + token.toUtf8() + "\r\n")).body),
             (QJsonObject{{"pass", true}}));
    QCOMPARE(asked.count(), 1);
}

void TestWebAccess::refusedAddressIsAskedAgain() {
    QSignalSpy asked(&window(), &QuillmarWindowSignals::sigNewWebClient);
    const QString first = json(service->ask(get("/initConfig")).body).value("token").toString();
    QTRY_COMPARE(asked.count(), 1);
    ApprovalQuestions::instance().refuse(QStringLiteral("127.0.0.1"), first);
    // Refusing stores nothing, so the token handed out earlier still does not pass.
    QCOMPARE(json(service->ask(post("/checkPass", "", "token: " + first.toUtf8() + "\r\n")).body),
             (QJsonObject{{"pass", false}}));
    // The refusal also closed the question. While it was pending a repeat visit raised no signal;
    // now the same address brings up a second one.
    service->ask(get("/initConfig"));
    QTRY_COMPARE(asked.count(), 2);
}

void TestWebAccess::hosts_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("allowed");
    // A null string leaves the Host line out, which is allowed. The last row's empty string sends
    // the line without a value, which is refused.
    QTest::newRow("no host") << QString() << true;
    QTest::newRow("ipv4") << "192.168.1.20" << true;
    QTest::newRow("ipv4 with port") << "192.168.1.20:5856" << true;
    QTest::newRow("ipv6") << "[fe80::1]:5856" << true;
    QTest::newRow("ipv6 without port") << "[::1]" << true;
    QTest::newRow("localhost") << "localhost:5856" << true;
    QTest::newRow("own name") << QSysInfo::machineHostName() << true;
    QTest::newRow("own name local") << QSysInfo::machineHostName().toUpper() + ".local:5856" << true;
    QTest::newRow("foreign name") << "evil.example" << false;
    QTest::newRow("name ending in an address") << "127.0.0.1.evil.example" << false;
    QTest::newRow("own name as a prefix") << QSysInfo::machineHostName() + ".evil.example" << false;
    QTest::newRow("bad port") << "127.0.0.1:80x" << false;
    // Without brackets the colons of an address cannot be told from the one before a port.
    QTest::newRow("unbracketed ipv6") << "fe80::1" << false;
    // 300 is above 255, so this is no IPv4 address and counts as a foreign name.
    QTest::newRow("out of range") << "300.1.1.1" << false;
    QTest::newRow("empty") << "" << false;
}

void TestWebAccess::hosts() {
    QFETCH(QString, host);
    QFETCH(bool, allowed);
    // The rule is checked twice, by calling it directly and through a real request, which shows
    // that the service applies it.
    QCOMPARE(hostAllowed(host), allowed);
    // Written out by hand so that the Host line can be missing or empty.
    QByteArray request = "GET /initConfig HTTP/1.1\r\n";
    if (!host.isNull())
        request += "Host: " + host.toUtf8() + "\r\n";
    request += "\r\n";
    const HttpAnswer answer = service->ask(request);
    // "/initConfig" answers visitors without a token too, so a 403 here comes from the Host check.
    QCOMPARE(status(answer), allowed ? 200 : 403);
}

void TestWebAccess::origins_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("expected");
    const QByteArray token = "token: x\r\n";
    QTest::newRow("post without origin") << post("/checkPass", "", token) << 200;
    QTest::newRow("post same origin")
        << post("/checkPass", "", token + "Origin: http://127.0.0.1\r\n") << 200;
    QTest::newRow("post foreign origin")
        << post("/checkPass", "", token + "Origin: http://evil.example\r\n") << 403;
    // The port is part of an origin, so the same address with another port is foreign.
    QTest::newRow("post other port") << post("/checkPass", "", token + "Origin: http://127.0.0.1:81\r\n")
                                     << 403;
    // Browsers send the word "null" for pages without an origin of their own, such as sandboxed
    // frames. It is refused like a foreign one.
    QTest::newRow("post null origin") << post("/checkPass", "", token + "Origin: null\r\n") << 403;
    // A plain GET may come from any origin. The two GET rows below may not: one hands out tokens
    // and the other opens a WebSocket.
    QTest::newRow("get foreign origin") << get("/hello", "Origin: http://evil.example\r\n") << 200;
    QTest::newRow("first visit, foreign origin")
        << get("/initConfig", "Origin: http://evil.example\r\n") << 403;
    QTest::newRow("upgrade foreign origin")
        << get("/wss", "Origin: http://evil.example\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n")
        << 403;
}

void TestWebAccess::origins() {
    QFETCH(QByteArray, request);
    QFETCH(int, expected);
    // With the token check off, a 403 can only come from the Origin check; otherwise "/wss"
    // without a token could be redirected with 302 instead.
    setOpenWebService(true);
    QCOMPARE(status(service->ask(request)), expected);
}

void TestWebAccess::tokensSurviveRestart() {
    const QString token = approvedToken();
    service.reset(); // closes the store, as quitting does
    QVERIFY(QFileInfo::exists(Config::instance()->snapshot().configDir + "/token_list_new.db"));
    service = std::make_unique<Service>();
    // queryToken() returns the token itself when it is stored, so equality means that the row was
    // read back by the new service.
    QCOMPARE(TokenDBUtil::instance().queryToken(token), token);
    QCOMPARE(json(service->ask(post("/checkPass", "", "token: " + token.toUtf8() + "\r\n")).body),
             (QJsonObject{{"pass", true}}));
    // A second insert of the same id fails on the key and leaves the row alone.
    QVERIFY(!TokenDBUtil::instance().addToken(token, false, QStringLiteral("10.9.9.9")));
    QCOMPARE(TokenDBUtil::instance().queryToken(token), token);
}

// Runs on a QCoreApplication alone, so these tests need no display.
QTEST_GUILESS_MAIN(TestWebAccess)
#include "tst_webaccess.moc"
