// Connection entry and routing: pattern rules, route order, method checks,
// decoding of path and query, head parsing and the head limits, over real
// loopback connections.
#include "http/httpheadscanner.h"
#include "http/httplimits.h"
#include "http/httpserver.h"
#include "http/request.h"
#include "http/response.h"
#include "support/loopbackhttp.h"

#include <QMap>
#include <QMutex>
#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

// What the last handler saw (handlers are plain functions).
struct Seen {
    // Guards the fields below: record() writes them while a request is served, the tests read them
    // afterwards.
    QMutex mutex;
    QString handler;
    QString url;
    QString rawQuery;
    // Kept apart because a null QString compares equal to an empty one: "/r/x" has no query
    // (null), "/r/x?" has an empty one.
    bool rawQueryNull = true;
    // A QMap, so decoding() can walk the names in sorted order.
    QMap<QString, QString> params;
    QString method;
    qint64 contentLength = -1;
    QMap<QString, QString> headers; // stored name -> value
    QString clientIP;
};
// Shared by all tests and overwritten by the next recorded request, so it must be read before
// another one is sent.
Seen seen;

// The handlers call this before they write or throw. A client that has the handler's answer can
// therefore rely on the fields being filled.
void record(const char *name, Request *request) {
    QMutexLocker lock(&seen.mutex);
    seen.handler = QString::fromLatin1(name);
    seen.url = request->getRequestURL();
    seen.rawQuery = request->getRequestURLParams();
    seen.rawQueryNull = request->getRequestURLParams().isNull();
    seen.params = request->getPathParams();
    seen.method = request->getRequestMethod();
    seen.contentLength = request->getContentLength();
    // The other fields are overwritten, but the headers are inserted one by one and would mix with
    // those of the previous request.
    seen.headers.clear();
    for (const auto &entry : request->getHeaders().map())
        seen.headers.insert(entry.first, entry.second);
    seen.clientIP = request->getClientIP();
}

void handlerA(Request *request, Response *response) {
    record("A", request);
    response->writeString(QStringLiteral("A"), Response::TEXT_CONTEXT_TYPE);
}
void handlerB(Request *request, Response *response) {
    record("B", request);
    response->writeString(QStringLiteral("B"), Response::TEXT_CONTEXT_TYPE);
}
// Shows that the body starts at the right byte after the head, which the fixed answers of the
// other handlers cannot show.
void echoBody(Request *request, Response *response) {
    record("echo", request);
    response->writeString(request->getRequestBody(), Response::TEXT_CONTEXT_TYPE);
}

// Throws before anything is written, so whatever the client gets comes from the server.
void throwing(Request *request, Response *) {
    record("throw", request);
    throw std::runtime_error("boom");
}
// Throws when an answer is already written; that answer cannot be taken back.
void answerThenThrow(Request *request, Response *response) {
    record("answerThenThrow", request);
    response->writeString(QStringLiteral("first"), Response::TEXT_CONTEXT_TYPE);
    throw std::logic_error("late");
}

// Incremented before the filter answers or passes on, so the count is up to date once the client
// has its answer. The test resets it.
int filterCalls = 0;
// The filter decides whether the handler runs: with deny=1 it answers by itself and returns
// without the call.
void countingFilter(Request *request, Response *response, HttpHandler handler) {
    ++filterCalls;
    if (request->getPathParam(QStringLiteral("deny")) == QLatin1String("1")) {
        response->write302(QStringLiteral("no"), QStringLiteral("/"));
        return;
    }
    handler(request, response);
}
void throwingFilter(Request *, Response *, HttpHandler) {
    throw std::runtime_error("filter");
}
// An int is not a std::exception, so a catch for that type does not see it.
void throwsInt(Request *, Response *) {
    throw 7;
}

// Sends a GET and returns the raw answer. The extra lines follow Host and must each bring their
// own CR LF, as in "X-A: 1\r\n", because only the closing empty line is added here.
QByteArray get(quint16 port, const QByteArray &target, const QByteArray &extra = QByteArray()) {
    return exchange(port, "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n");
}

} // namespace

// Most tests build a server of their own, add routes, hand it to a LoopbackHttp and compare the
// answer or what record() kept in seen. Where the exact arrival of bytes matters, a socketpair
// takes the place of the port and the test calls newClient() or readHttpLine() itself.
class TestHttpServer : public QObject {
    Q_OBJECT
private slots:
    void pathMatches_data();
    void pathMatches();
    void firstMatchDecides_data();
    void firstMatchDecides();
    void servedMethodsOnly_data();
    void servedMethodsOnly();
    void emptyTableAnswers404();
    void answer404IsExact();
    void exceptionGives500();
    void answerThenExceptionKeepsBoth();
    void filterWrapsEveryMatchedHandler();
    void filterExceptionGives500();
    void routesAndFilterCarryTheirContext();
    void decoding_data();
    void decoding();
    void headParsing();
    void repeatedHeaderKeepsFirstCase();
    void headEndingWithStreamIsDispatched();
    void headBytesRestored();
    void headReadBeforeHandOver_data();
    void headReadBeforeHandOver();
    void headScannerFindsTheEnd_data();
    void headScannerFindsTheEnd();
    void lineLimits_data();
    void lineLimits();
    void tooManyHeaderLinesCloses();
    void receiveTimeoutIsSet();
    void drainIsBounded();
    void drainEndsForATrickle();
    void readHttpLineKeepsLoneCR();
    void readHttpLineCrPairs_data();
    void readHttpLineCrPairs();
    void otherExceptionLeavesClosed();
};

// The rows fix the pattern rules: the pattern must fit up to the end of the path but may begin
// anywhere in it, '.' stands for any character, and '*' for a run, possibly empty, without a
// slash.
void TestHttpServer::pathMatches_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("matches");
    QTest::newRow("root matches root") << "/"
                                       << "/" << true;
    QTest::newRow("root matches any path ending in slash") << "/"
                                                           << "/a/b/" << true;
    // The path must end with the pattern, and "/a" ends in "a".
    QTest::newRow("root does not match /a") << "/"
                                            << "/a" << false;
    QTest::newRow("plain") << "/hello"
                           << "/hello" << true;
    QTest::newRow("not anchored at start") << "/hello"
                                           << "/x/hello" << true;
    QTest::newRow("anchored at end") << "/hello"
                                     << "/hello/x" << false;
    QTest::newRow("dot is any character") << "/favicon.ico"
                                          << "/faviconxico" << true;
    QTest::newRow("star matches empty") << "/file/*"
                                        << "/file/" << true;
    QTest::newRow("star matches a name") << "/file/*"
                                         << "/file/name" << true;
    // "/file/" fits, but the star covers "a" and cannot cross the slash before "b". A free start
    // does not help, as "/file/" occurs only once.
    QTest::newRow("star stops at slash") << "/file/*"
                                         << "/file/a/b" << false;
    QTest::newRow("star pattern matches inside") << "/css/*"
                                                 << "/x/css/a.css" << true;
    QTest::newRow("case-sensitive") << "/hello"
                                    << "/HELLO" << false;
    QTest::newRow("empty path matches nothing") << "/hello"
                                                << "" << false;
    // The pattern needs one slash, and an empty path has none.
    QTest::newRow("empty path vs root") << "/"
                                        << "" << false;
}

void TestHttpServer::pathMatches() {
    QFETCH(QString, pattern);
    QFETCH(QString, path);
    QFETCH(bool, matches);
    QCOMPARE(HttpServer::pathMatches(pattern, path), matches);
}

// An empty method column means a route added without a method. The first route whose pattern fits
// settles the request, even if only a later one takes its method.
void TestHttpServer::firstMatchDecides_data() {
    QTest::addColumn<QString>("firstMethod");
    QTest::addColumn<QString>("secondMethod");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("any then POST, GET handled by first")
        << ""
        << "POST" << QByteArray("GET") << QByteArray("200 OK") << QByteArray("A");
    // The second route would take the GET, yet the search has already stopped at the first: 405,
    // not "B".
    QTest::newRow("POST then any, GET gets 405")
        << "POST"
        << "" << QByteArray("GET") << QByteArray("405 Method Not Allowed")
        << QByteArray("405 Method Not Allowed");
    QTest::newRow("POST then any, POST handled")
        << "POST"
        << "" << QByteArray("POST") << QByteArray("200 OK") << QByteArray("A");
    // A route added as "post" must still take POST.
    QTest::newRow("method compared upper-cased")
        << "post"
        << "" << QByteArray("POST") << QByteArray("200 OK") << QByteArray("A");
}

void TestHttpServer::firstMatchDecides() {
    QFETCH(QString, firstMethod);
    QFETCH(QString, secondMethod);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, body);
    HttpServer server;
    // The order of these two addPath() calls is what is tested. handlerA belongs to the first
    // route, so "A" means the first one answered.
    if (firstMethod.isEmpty())
        server.addPath(QStringLiteral("/a"), handlerA);
    else
        server.addPath(QStringLiteral("/a"), firstMethod, handlerA);
    if (secondMethod.isEmpty())
        server.addPath(QStringLiteral("/a"), handlerB);
    else
        server.addPath(QStringLiteral("/a"), secondMethod, handlerB);
    LoopbackHttp http(server);
    const HttpAnswer answer(exchange(http.port(), method + " /a HTTP/1.1\r\nContent-Length: 0\r\n\r\n"));
    QCOMPARE(answer.statusLine, "HTTP/1.1 " + status);
    QCOMPARE(answer.body, body);
}

// The method is checked twice: one missing from the server's list is closed without an answer, a
// listed one that the route does not take gets 405.
void TestHttpServer::servedMethodsOnly_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("body"); // empty: closed without an answer
    QTest::newRow("GET") << QByteArray("GET /a HTTP/1.1\r\n\r\n") << QByteArray("A");
    QTest::newRow("get, upper-cased") << QByteArray("get /a HTTP/1.1\r\n\r\n") << QByteArray("A");
    QTest::newRow("POST") << QByteArray("POST /p HTTP/1.1\r\nContent-Length: 0\r\n\r\n") << QByteArray("B");
    // "GETS" starts with "GET" and the route takes any method, so only a comparison of the whole
    // word refuses it.
    QTest::newRow("GETS on a route of any method") << QByteArray("GETS /a HTTP/1.1\r\n\r\n") << QByteArray();
    QTest::newRow("POSTX on a POST route")
        << QByteArray("POSTX /p HTTP/1.1\r\nContent-Length: 0\r\n\r\n") << QByteArray();
    QTest::newRow("GETPOST") << QByteArray("GETPOST /a HTTP/1.1\r\n\r\n") << QByteArray();
    // POST is in the list, so the request gets as far as the route, and the route refuses it.
    QTest::newRow("POST on a GET-only route, still 405")
        << QByteArray("POST /g HTTP/1.1\r\nContent-Length: 0\r\n\r\n")
        << QByteArray("405 Method Not Allowed");
}

void TestHttpServer::servedMethodsOnly() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, body);
    HttpServer server;
    server.setMethods({QStringLiteral("GET"), QStringLiteral("POST")});
    server.addPath(QStringLiteral("/a"), handlerA);
    server.addPath(QStringLiteral("/p"), QStringLiteral("POST"), handlerB);
    server.addPath(QStringLiteral("/g"), QStringLiteral("GET"), handlerA);
    LoopbackHttp http(server);
    const QByteArray reply = exchange(http.port(), request);
    // The raw bytes are compared, so an error answer with an empty body would fail too.
    if (body.isEmpty())
        QCOMPARE(reply, QByteArray());
    else
        QCOMPARE(HttpAnswer(reply).body, body);
}

void TestHttpServer::emptyTableAnswers404() {
    HttpServer server;
    LoopbackHttp http(server);
    const HttpAnswer answer(get(http.port(), "/anything"));
    QCOMPARE(answer.statusLine, QByteArray("HTTP/1.1 404 Not Found"));
}

// Compares the answer byte by byte, so an added, dropped or reordered header fails here. 13 is the
// length of "404 Not Found".
void TestHttpServer::answer404IsExact() {
    HttpServer server;
    server.addPath(QStringLiteral("/hello"), handlerA);
    LoopbackHttp http(server);
    QCOMPARE(get(http.port(), "/nothing"), QByteArray("HTTP/1.1 404 Not Found\r\n"
                                                      "Connection: close\r\n"
                                                      "Content-Length: 13\r\n"
                                                      "Content-Type: text/plain; charset=UTF-8\r\n"
                                                      "\r\n"
                                                      "404 Not Found"));
}

void TestHttpServer::exceptionGives500() {
    HttpServer server;
    server.addPath(QStringLiteral("/t"), throwing);
    LoopbackHttp http(server);
    const HttpAnswer answer(get(http.port(), "/t"));
    QCOMPARE(answer.statusLine, QByteArray("HTTP/1.1 500 error"));
    // The exact body shows that the exception's text "boom" is not sent to the client.
    QCOMPARE(answer.body, QByteArray("500 error"));
    QCOMPARE(answer.header("Content-Type"), QByteArray("text/plain; charset=UTF-8"));
}

void TestHttpServer::answerThenExceptionKeepsBoth() {
    HttpServer server;
    server.addPath(QStringLiteral("/t"), answerThenThrow);
    LoopbackHttp http(server);
    const QByteArray raw = get(http.port(), "/t");
    QVERIFY(raw.startsWith("HTTP/1.1 200 OK\r\n"));
    // The 500 follows directly on the body "first": the connection was still open and the first
    // answer stays as it was sent.
    QVERIFY(raw.contains("\r\n\r\nfirstHTTP/1.1 500 error\r\n"));
    QVERIFY(raw.endsWith("\r\n\r\n500 error"));
}

void TestHttpServer::filterWrapsEveryMatchedHandler() {
    HttpServer server;
    server.addPath(QStringLiteral("/a"), handlerA);
    server.addPath(QStringLiteral("/p"), QStringLiteral("POST"), handlerB);
    server.setRequestFilter(countingFilter);
    LoopbackHttp http(server);
    filterCalls = 0;
    QCOMPARE(HttpAnswer(get(http.port(), "/a")).body, QByteArray("A"));
    QCOMPARE(filterCalls, 1);
    // The filter answers in place of handlerA, and this call counts as well, hence 2 below.
    const HttpAnswer denied(get(http.port(), "/a?deny=1"));
    QCOMPARE(denied.statusLine, QByteArray("HTTP/1.1 302 Found"));
    QCOMPARE(denied.header("Location"), QByteArray("/"));
    QCOMPARE(filterCalls, 2);
    // A wrong method and no route never reach the filter.
    QCOMPARE(HttpAnswer(get(http.port(), "/p")).statusLine, QByteArray("HTTP/1.1 405 Method Not Allowed"));
    QCOMPARE(HttpAnswer(get(http.port(), "/none")).statusLine, QByteArray("HTTP/1.1 404 Not Found"));
    QCOMPARE(filterCalls, 2);
}

// The filter throws before any handler runs and gets the same 500 as a throwing handler.
void TestHttpServer::filterExceptionGives500() {
    HttpServer server;
    server.addPath(QStringLiteral("/a"), handlerA);
    server.setRequestFilter(throwingFilter);
    LoopbackHttp http(server);
    QCOMPARE(HttpAnswer(get(http.port(), "/a")).body, QByteArray("500 error"));
}

void TestHttpServer::routesAndFilterCarryTheirContext() {
    // Two routes built with different services, and a filter with its own:
    // each handler answers with its own service, not a shared global.
    struct Service {
        QString name;
        int calls = 0;
    };
    // The routes hold references to these locals. They are declared before the server and the
    // LoopbackHttp, so they are destroyed after both.
    Service first{QStringLiteral("first")};
    Service second{QStringLiteral("second")};
    int filtered = 0;
    // Returns a handler bound to the given service. The capture is by reference, so the calls are
    // counted in the object the test checks, not in a copy.
    const auto route = [](Service &service) {
        return [&service](Request *, Response *response) {
            ++service.calls;
            response->writeString(service.name, Response::TEXT_CONTEXT_TYPE);
        };
    };
    HttpServer server;
    server.addPath(QStringLiteral("/first"), route(first));
    server.addPath(QStringLiteral("/second"), route(second));
    server.setRequestFilter([&filtered](Request *request, Response *response, HttpHandler handler) {
        ++filtered;
        handler(request, response);
    });
    LoopbackHttp http(server);
    // Asked in the opposite order to that of adding, so a handler tied to the last or first
    // service added would give the wrong name.
    QCOMPARE(HttpAnswer(get(http.port(), "/second")).body, QByteArray("second"));
    QCOMPARE(HttpAnswer(get(http.port(), "/first")).body, QByteArray("first"));
    QCOMPARE(first.calls, 1);
    QCOMPARE(second.calls, 1);
    // One filter call for each of the two requests.
    QCOMPARE(filtered, 2);
}

// The path and the parameters are expected decoded, the raw query exactly as sent. The query is
// split first and decoded afterwards.
void TestHttpServer::decoding_data() {
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("queryNull");
    QTest::addColumn<QString>("rawQuery");
    QTest::addColumn<QStringList>("params"); // name=value pairs, sorted by name
    QTest::newRow("plain") << QByteArray("/r/x") << "/r/x" << true << QString() << QStringList();
    // A '?' with nothing behind it gives an empty query, not a null one.
    QTest::newRow("trailing ?") << QByteArray("/r/x?") << "/r/x" << false << "" << QStringList();
    // "b" has no '=' and gives no parameter; the second "a" replaces the first, so only a=2 is
    // left.
    QTest::newRow("later piece wins, no '=' ignored")
        << QByteArray("/r/x?a=1&b&a=2") << "/r/x" << false << "a=1&b&a=2" << QStringList{"a=2"};
    QTest::newRow("%20 and + both blank")
        << QByteArray("/r/x?q=a%20b+c") << "/r/x" << false << "q=a%20b+c" << QStringList{"q=a b c"};
    QTest::newRow("plus in path is blank")
        << QByteArray("/r/a+b") << "/r/a b" << true << QString() << QStringList();
    // Three escapes make one character: the bytes are joined first and then read as UTF-8.
    QTest::newRow("utf-8 path") << QByteArray("/r/%E4%B8%AD") << QString::fromUtf8("/r/\xE4\xB8\xAD") << true
                                << QString() << QStringList();
    // Only the '%' goes; "zz1" stays as plain text.
    QTest::newRow("bad escape dropped")
        << QByteArray("/r/%zz1") << "/r/zz1" << true << QString() << QStringList();
    // "%61b=" becomes the name "ab" with an empty value. "%3D" is a '=' inside the value of "c"
    // and, decoded after the split, does not divide it again; the test joins name and value to
    // "c==".
    QTest::newRow("encoded names and empty value")
        << QByteArray("/r/x?%61b=&c=%3D") << "/r/x" << false << "%61b=&c=%3D" << QStringList{"ab=", "c=="};
    QTest::newRow("only first ? splits")
        << QByteArray("/r/x?a=b?c") << "/r/x" << false << "a=b?c" << QStringList{"a=b?c"};
    // The decoded path can have more slashes than the one sent: "/r/a%2Fb" arrives as "/r/a/b".
    QTest::newRow("encoded slash decoded")
        << QByteArray("/r/a%2Fb") << "/r/a/b" << true << QString() << QStringList();
}

void TestHttpServer::decoding() {
    QFETCH(QByteArray, target);
    QFETCH(QString, url);
    QFETCH(bool, queryNull);
    QFETCH(QString, rawQuery);
    QFETCH(QStringList, params);
    HttpServer server;
    // Does not take "/r/x", because a pattern must reach the end of the path; such targets go to
    // the next route.
    server.addPath(QStringLiteral("/r/"), handlerA); // "/r/" ... ends in "/" only
    server.addPath(QStringLiteral(".*"), handlerA);  // everything else
    LoopbackHttp http(server);
    QCOMPARE(HttpAnswer(get(http.port(), target)).body, QByteArray("A"));
    // Locked only once the answer is here. Held earlier, it would block record(), and the answer
    // would never come.
    QMutexLocker lock(&seen.mutex);
    QCOMPARE(seen.url, url);
    QCOMPARE(seen.rawQueryNull, queryNull);
    if (!queryNull)
        QCOMPARE(seen.rawQuery, rawQuery);
    // Built as name=value in the map's order, so the expected lists must be sorted by name.
    QStringList got;
    for (auto it = seen.params.cbegin(); it != seen.params.cend(); ++it)
        got << it.key() + QLatin1Char('=') + it.value();
    QCOMPARE(got, params);
}

void TestHttpServer::headParsing() {
    HttpServer server;
    server.addPath(QStringLiteral("/h"), handlerA);
    LoopbackHttp http(server);
    get(http.port(), "/h", "content-length: 12\r\nX-A: b c\r\nHost2:example\r\nNoColon value\r\n");
    QMutexLocker lock(&seen.mutex);
    QCOMPARE(seen.method, QStringLiteral("GET"));
    // Found although the name was sent in lower case. The 12 bytes are never sent, which does no
    // harm because handlerA does not read a body.
    QCOMPARE(seen.contentLength, qint64(12));
    // The request line is stored like a header: the text before the first blank is the name, the
    // rest the value.
    QCOMPARE(seen.headers.value(QStringLiteral("GET")), QStringLiteral("/h HTTP/1.1"));
    QCOMPARE(seen.headers.value(QStringLiteral("content-length")), QStringLiteral("12"));
    // Split at the first blank only, so the value keeps its own one: "X-A: b c" gives "X-A" and "b
    // c".
    QCOMPARE(seen.headers.value(QStringLiteral("X-A")), QStringLiteral("b c"));
    // A line without a blank is key and value at once; its key is cut at ":".
    QCOMPARE(seen.headers.value(QStringLiteral("Host2")), QStringLiteral("Host2:example"));
    QCOMPARE(seen.headers.value(QStringLiteral("NoColon")), QStringLiteral("value"));
    QCOMPARE(seen.clientIP, QStringLiteral("127.0.0.1"));
}

void TestHttpServer::repeatedHeaderKeepsFirstCase() {
    HttpServer server;
    server.addPath(QStringLiteral("/h"), handlerA);
    LoopbackHttp http(server);
    get(http.port(), "/h", "x-token: 1\r\nX-TOKEN: 2\r\nContent-Length: abc\r\n");
    QMutexLocker lock(&seen.mutex);
    // Names that differ only in case are one entry: the first spelling stays as the name, the last
    // value wins.
    QVERIFY(seen.headers.contains(QStringLiteral("x-token")));
    QVERIFY(!seen.headers.contains(QStringLiteral("X-TOKEN")));
    QCOMPARE(seen.headers.value(QStringLiteral("x-token")), QStringLiteral("2"));
    // "abc" is not a number and counts as 0.
    QCOMPARE(seen.contentLength, qint64(0));
}

void TestHttpServer::headEndingWithStreamIsDispatched() {
    HttpServer server;
    server.addPath(QStringLiteral("/h"), handlerA);
    LoopbackHttp http(server);
    RawConnection connection(http.port());
    connection.send("GET /h HTTP/1.1\r\nHost: x\r\n");
    // Ends only the sending side, so the answer can still be read. The head has no closing empty
    // line, and the end of the stream takes its place.
    connection.shutdownWrite();
    QCOMPARE(HttpAnswer(connection.readAll()).body, QByteArray("A"));
}

void TestHttpServer::headBytesRestored() {
    // The TCP port read "POST" already; the path must still be complete.
    HttpServer server;
    // For "post /h" the first four bytes are the whole word, so the blank before the path comes
    // with the next read; for "GET /h" it is the fourth byte.
    server.addPath(QStringLiteral("/h"), QStringLiteral("POST"), handlerA);
    LoopbackHttp http(server);
    QCOMPARE(HttpAnswer(exchange(http.port(), "post /h HTTP/1.1\r\n\r\n")).body, QByteArray("A"));
    QMutexLocker lock(&seen.mutex);
    QCOMPARE(seen.method, QStringLiteral("POST"));
    QCOMPARE(seen.url, QStringLiteral("/h"));
}

void TestHttpServer::headReadBeforeHandOver_data() {
    // How many bytes after the first four the caller read before the hand-over.
    QTest::addColumn<int>("staged");
    // Must be the request of headReadBeforeHandOver() without its body, since the offsets below
    // are computed from this text.
    const QByteArray head = "POST /e?q=1 HTTP/1.1\r\nContent-Length: 4\r\nX-A: a\rb\r\r\nZ: z\r\n\r\n";
    QTest::newRow("none") << 0;
    // Five bytes after "POST" are " /e?q", so the cut falls inside the query.
    QTest::newRow("inside the request line") << 5;
    // The first CR is at index 20. Less the four method bytes, plus the CR itself, that makes 17
    // staged bytes, and the LF is left in the socket.
    QTest::newRow("ending on a CR") << int(head.indexOf("\r\n")) - 4 + 1;
    // The cut falls between a CR and the "b" it keeps, so the reader has to carry the open pair
    // from the staged bytes over to the socket.
    QTest::newRow("ending inside a CR pair") << int(head.indexOf("\rb")) - 4 + 1;
    // Both CRs are staged and already form a pair. The LF then read from the socket must not be
    // taken for a line end.
    QTest::newRow("ending inside CR CR LF") << int(head.indexOf("\r\r\n")) - 4 + 2;
    // Only "body" is left in the socket.
    QTest::newRow("the whole head") << int(head.size()) - 4;
}

void TestHttpServer::headReadBeforeHandOver() {
    // The readiness stage reads a head (or its start) before a worker takes the
    // connection: the request must come out exactly as when read from the socket.
    QFETCH(int, staged);
    HttpServer server;
    server.addPath(QStringLiteral("/e"), echoBody);
    const QByteArray request = "POST /e?q=1 HTTP/1.1\r\nContent-Length: 4\r\nX-A: a\rb\r\r\nZ: z\r\n\r\nbody";
    // fds[0] plays the client, fds[1] becomes the server's connection.
    int fds[2];
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // The short request fits into the socket's buffer, so it can be sent in full before anything
    // reads it, without a second thread.
    QCOMPARE(::send(fds[0], request.constData(), size_t(request.size()), 0), ssize_t(request.size()));
    ::shutdown(fds[0], SHUT_WR);
    TCPClient client(fds[1]);
    char first[4];
    QCOMPARE(client.recvo(first, 4), 4);
    QByteArray bytes(staged, '\0');
    // Takes exactly the staged bytes out of the socket, so newClient() can get them only through
    // its argument.
    QCOMPARE(client.recvo(bytes.data(), size_t(staged)), staged);
    server.newClient(&client, QString::fromLatin1(first, 4), bytes,
                     std::chrono::steady_clock::now() + std::chrono::seconds(5));
    QByteArray answer;
    char buffer[4096];
    ssize_t n;
    // newClient() ran in this thread, so the answer is already waiting. The loop ends when recv()
    // reports that the server's side is closed.
    while ((n = ::recv(fds[0], buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, int(n));
    ::close(fds[0]);
    // Shows that no byte was lost or read twice where the staged bytes meet the socket.
    QCOMPARE(HttpAnswer(answer).body, QByteArray("body"));
    QMutexLocker lock(&seen.mutex);
    QCOMPARE(seen.handler, QStringLiteral("echo"));
    QCOMPARE(seen.url, QStringLiteral("/e"));
    QCOMPARE(seen.params.value(QStringLiteral("q")), QStringLiteral("1"));
    // A CR pair belongs to its line; in CR CR LF the LF ends nothing.
    QCOMPARE(seen.headers.value(QStringLiteral("X-A")), QStringLiteral("a\rb\r\r\nZ: z"));
    QCOMPARE(seen.contentLength, qint64(4));
}

// "used" is how many bytes feed() takes. Bytes after the end of the head are left alone, as they
// belong to the body.
void TestHttpServer::headScannerFindsTheEnd_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("used");
    QTest::addColumn<bool>("done");
    // 12 bytes for the first line, 6 for "A: b" and 2 for the empty line make 20; "body" is not
    // touched.
    QTest::newRow("head and body") << QByteArray("/ HTTP/1.1\r\nA: b\r\n\r\nbody") << 20 << true;
    QTest::newRow("empty first line") << QByteArray("\r\nrest") << 2 << true;
    // All 19 bytes are taken, but the last CR still waits for its LF.
    QTest::newRow("not yet") << QByteArray("/ HTTP/1.1\r\nA: b\r\n\r") << 19 << false;
    // The two CRs pair up and the LF is a line byte, so the final CR LF only ends the first line.
    // The empty line is still missing.
    QTest::newRow("CR CR LF does not end a line") << QByteArray("/ x\r\r\n\r\n") << 8 << false;
    // Both LFs belong to the first line. The first CR LF ends it, the second is the empty line: 5
    // + 4 = 9 bytes.
    QTest::newRow("a lone LF is no line end") << QByteArray("/ x\n\n\r\n\r\n") << 9 << true;
    // One byte over the limit settles it. The scanner reports done without a line end and leaves
    // the other 9 bytes.
    QTest::newRow("a line too long ends the wait")
        << QByteArray(HttpLimits::maxLineBytes + 10, 'a') << HttpLimits::maxLineBytes + 1 << true;
}

void TestHttpServer::headScannerFindsTheEnd() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, used);
    QFETCH(bool, done);
    // Whole, and one byte at a time: the same end.
    HttpHeadScanner whole;
    QCOMPARE(whole.feed(bytes.constData(), bytes.size()), used);
    QCOMPARE(whole.done(), done);
    HttpHeadScanner bytewise;
    int total = 0;
    // Stops at done() as a caller would. A pair cut between two calls must be remembered, or the
    // sums would differ.
    for (int i = 0; i < bytes.size() && !bytewise.done(); ++i)
        total += bytewise.feed(bytes.constData() + i, 1);
    QCOMPARE(total, used);
    QCOMPARE(bytewise.done(), done);
}

// The length leaves out the CR LF and, for the request line, the four method bytes as well.
void TestHttpServer::lineLimits_data() {
    QTest::addColumn<bool>("inRequestLine");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("answered");
    const int limit = HttpLimits::maxLineBytes;
    QTest::newRow("request line at the limit") << true << limit << true;
    QTest::newRow("request line over the limit") << true << limit + 1 << false;
    QTest::newRow("header line at the limit") << false << limit << true;
    QTest::newRow("header line over the limit") << false << limit + 1 << false;
}

void TestHttpServer::lineLimits() {
    QFETCH(bool, inRequestLine);
    QFETCH(int, length);
    QFETCH(bool, answered);
    HttpServer server;
    // The star lets the long run of x after "/h" still reach the handler.
    server.addPath(QStringLiteral("/h*"), handlerA);
    LoopbackHttp http(server);
    QByteArray request;
    if (inRequestLine) {
        // The 4 head bytes are read by the TCP port, the rest by the line reader.
        const QByteArray start = "GET /h";
        const QByteArray end = " HTTP/1.1";
        // The whole line is length + 4 bytes long. "GET " is read separately, so exactly length
        // bytes are left for the line reader.
        request = start + QByteArray(length + 4 - start.size() - end.size(), 'x') + end + "\r\n\r\n";
    } else {
        const QByteArray name = "X-Long: ";
        // Here the header name counts: its 8 bytes plus the value make up the length.
        request = "GET /h HTTP/1.1\r\n" + name + QByteArray(length - name.size(), 'v') + "\r\n\r\n";
    }
    const QByteArray raw = exchange(http.port(), request);
    QVERIFY2((HttpAnswer(raw).body == "A") == answered, raw.left(200).constData());
    // Over the limit the connection closes without a word: no error status is expected.
    if (!answered)
        QVERIFY(raw.isEmpty());
}

void TestHttpServer::tooManyHeaderLinesCloses() {
    HttpServer server;
    server.addPath(QStringLiteral("/h"), handlerA);
    LoopbackHttp http(server);
    QByteArray lines;
    for (int i = 0; i < HttpLimits::maxHeaderLines - 1; ++i) // "Host" is the 100th
        lines += "X-" + QByteArray::number(i) + ": v\r\n";
    // These lines and Host reach the limit exactly and are still answered, so the request line is
    // not counted.
    QCOMPARE(HttpAnswer(get(http.port(), "/h", lines)).body, QByteArray("A"));
    // One line more, and the connection is closed without an answer.
    QVERIFY(get(http.port(), "/h", lines + "X-last: v\r\n").isEmpty());
}

void TestHttpServer::receiveTimeoutIsSet() {
    // A silent client is dropped after the receive time-out, not held forever.
    HttpServer server;
    server.addPath(QStringLiteral("/h"), handlerA);
    LoopbackHttp http(server);
    RawConnection connection(http.port());
    // The closing empty line is held back, so the server has to go on waiting.
    connection.send("GET /h HTTP/1.1\r\n");
    const int fd = connection.descriptor();
    Q_UNUSED(fd);
    QElapsedTimer timer;
    timer.start();
    // Waits 10 seconds longer than the server should, so timedOut tells a server that never gave
    // up from one that did.
    const QByteArray raw = connection.readAll(HttpLimits::headTimeoutMs + 10000);
    QVERIFY(!connection.timedOut);
    // The second of slack is there because the timer starts after the send, when the server may
    // already be waiting.
    QVERIFY(timer.elapsed() >= HttpLimits::headTimeoutMs - 1000);
    // The head ended at the time-out and was dispatched with what arrived.
    QCOMPARE(HttpAnswer(raw).body, QByteArray("A"));
}

void TestHttpServer::drainIsBounded() {
    // A client that keeps sending after its answer does not hold the worker.
    HttpServer server;
    server.addPath(QStringLiteral("/h"), handlerA);
    LoopbackHttp http(server);
    RawConnection connection(http.port());
    // The route takes any method, and handlerA answers without reading the body, so the announced
    // gigabyte is left for the server to drain.
    QVERIFY(connection.send("POST /h HTTP/1.1\r\nContent-Length: 1000000000\r\n\r\n"));
    const QByteArray chunk(64 * 1024, 'd');
    qint64 sent = 0;
    // send() fails once the server has closed its side. The cap, far above the drain limit, leaves
    // room for what the socket buffers swallow and ends the loop if the server never stops
    // reading.
    while (sent < 256 * HttpLimits::maxDrainBytes && connection.send(chunk))
        sent += chunk.size();
    QVERIFY(sent < 256 * HttpLimits::maxDrainBytes);
    // Polled, because the server may count the connection a moment after the client notices the
    // close.
    QTRY_COMPARE(http.served(), 1);
}

void TestHttpServer::drainEndsForATrickle() {
    // A few bytes every half millisecond never reach the per-receive time-out nor, for half a minute, the
    // byte bound: only a total time ends the drain.
    HttpServer server;
    server.addPath(QStringLiteral("/h"), handlerA);
    LoopbackHttp http(server);
    RawConnection connection(http.port());
    QVERIFY(connection.send("POST /h HTTP/1.1\r\nContent-Length: 1000000000\r\n\r\n"));
    // Atomic, since the test sets it while the sending thread reads it.
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        const QByteArray bytes(16, 't');
        // A stop of its own, so the thread ends even if the server goes on reading.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // 16 bytes every 500 microseconds are at most 32000 bytes a second. The loop also ends
        // when the server closes and send() fails.
        while (!stop.load() && std::chrono::steady_clock::now() < until && connection.send(bytes))
            std::this_thread::sleep_for(std::chrono::microseconds(500));
    });
    // The 10 seconds are shorter than the trickle's 20, so the server must finish while bytes are
    // still arriving.
    QTRY_COMPARE_WITH_TIMEOUT(http.served(), 1, 10000);
    stop.store(true);
    // The thread uses stop and connection by reference, so it must be over before they are
    // destroyed.
    trickle.join();
}

void TestHttpServer::readHttpLineKeepsLoneCR() {
    int fds[2];
    QCOMPARE(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const QByteArray bytes("a\rb\r\n\xff\r\nno end");
    QCOMPARE(::send(fds[0], bytes.constData(), size_t(bytes.size()), 0), ssize_t(bytes.size()));
    ::shutdown(fds[0], SHUT_WR);
    TCPClient client(fds[1]);
    // A CR ends the line only with an LF behind it; here it stays in the text together with the
    // "b".
    QCOMPARE(readHttpLine(&client), QStringLiteral("a\rb"));
    // One byte gives one character of the same value. Read as UTF-8, a lone 0xFF would be invalid.
    QCOMPARE(readHttpLine(&client), QString(QChar(0xFF)));
    // The stream ends before a CR LF, so "no end" is not returned as a line. Null tells this from
    // an empty line.
    QVERIFY(readHttpLine(&client).isNull());
    client.close();
    ::close(fds[0]);
}

void TestHttpServer::readHttpLineCrPairs_data() {
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QString>("line");
    // A CR keeps the byte after it whatever it is: in CR CR LF that LF is a line byte.
    QTest::newRow("CR CR LF in one piece") << QList<QByteArray>{"c\r\r\nd\r\n"} << QStringLiteral("c\r\r\nd");
    // The first CR is the last byte of its piece, so the reader must remember it until the next
    // piece brings its partner.
    QTest::newRow("CR CR LF split after the first CR")
        << QList<QByteArray>{"c\r", "\r\nd\r\n"} << QStringLiteral("c\r\r\nd");
    // The pair is complete at the split, so the LF that opens the next piece is not joined to the
    // second CR.
    QTest::newRow("CR CR LF split after the second CR")
        << QList<QByteArray>{"c\r\r", "\nd\r\n"} << QStringLiteral("c\r\r\nd");
    // The first two CRs pair up; the third is free and ends the line with the LF.
    QTest::newRow("CR CR CR LF ends the line") << QList<QByteArray>{"c\r\r\r\n"} << QStringLiteral("c\r\r");
    QTest::newRow("line end split between CR and LF")
        << QList<QByteArray>{"ab\r", "\n"} << QStringLiteral("ab");
}

void TestHttpServer::readHttpLineCrPairs() {
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QString, line);
    int fds[2];
    QCOMPARE(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // Each piece arrives on its own, so the reader sees every split point.
    std::thread writer([&pieces, fd = fds[0]] {
        for (const QByteArray &piece : pieces) {
            ::send(fd, piece.constData(), size_t(piece.size()), 0);
            // Gives the reader time to take this piece before the next arrives; otherwise they
            // could merge and the split would go untested.
            QThread::msleep(50);
        }
        ::shutdown(fd, SHUT_WR);
    });
    TCPClient client(fds[1]);
    const QString got = readHttpLine(&client);
    // Joined before the comparison: a failing QCOMPARE leaves the function at once, and the thread
    // must not be running then.
    writer.join();
    QCOMPARE(got, line);
    client.close();
    ::close(fds[0]);
}

void TestHttpServer::otherExceptionLeavesClosed() {
    // Not a standard exception: no answer, the socket closed once, the exception passed on.
    int fds[2];
    QCOMPARE(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const QByteArray request("GET /int HTTP/1.1\r\n\r\n");
    QCOMPARE(::send(fds[0], request.constData(), size_t(request.size()), 0), ssize_t(request.size()));
    HttpServer server;
    server.addPath(QStringLiteral("/int"), throwsInt);
    TCPClient client(fds[1]);
    bool caught = false;
    try {
        // Nothing was read from the connection beforehand, so the whole request is still in the
        // socket. The call runs in this thread, which is why the exception can be caught here.
        server.newClient(&client, QString());
    } catch (int value) {
        // The value shows that it is the handler's own exception that came through.
        caught = value == 7;
    }
    QVERIFY(caught);
    // A negative descriptor means the client object has let go of its socket, so a later close
    // finds nothing to close.
    QVERIFY(client.getFd() < 0);
    char c;
    // 0 means the other side is closed and not a single byte was written before that.
    QCOMPARE(::recv(fds[0], &c, 1, 0), ssize_t(0));
    ::close(fds[0]);
}

QTEST_GUILESS_MAIN(TestHttpServer)
#include "tst_httpserver.moc"
