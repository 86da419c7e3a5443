// Fuzzes the request head parser, the dispatcher and the framing of an upload
// body over an in-memory connection: the first four bytes play the part the
// TCP port already read.
#include "fuzz/fuzzconnection.h"
#include "http/httpserver.h"
#include "http/request.h"
#include "http/response.h"

#include <QString>

namespace {

// Plays one HTTP request per input against a server with a few fixed routes, whose handlers read
// the body, a header, the URL and a path parameter so that the input reaches those accessors. The
// start of the request is passed as upper-case text and the rest arrives through the connection.
// The answer is not examined.
void bodyHandler(Request *request, Response *response) {
    const QString body = request->getRequestBody();
    response->writeString(body.left(64), Response::TEXT_CONTEXT_TYPE);
}

void echoHandler(Request *request, Response *response) {
    response->addHeader(QStringLiteral("token"), request->getHeaderValue(QStringLiteral("token")));
    response->writeString(request->getRequestURL() + request->getPathParam(QStringLiteral("a")));
}

// The relay's way of reading an upload: straight from the connection, nothing on disk.
void uploadHandler(Request *request, Response *response) {
    UploadInputStream stream = request->getSingleUploadInputStream();
    char buffer[4096];
    qint64 total = 0;
    for (int n; (n = stream.read(buffer, sizeof buffer)) > 0;)
        total += n;
    if (total > stream.getFileSize())
        __builtin_trap();
    response->writeString(QString::number(total));
}

// Leaves by exception on purpose, to exercise what the server does when a handler fails.
void throwingHandler(Request *, Response *) {
    throw std::runtime_error("handler failed");
}

HttpServer &server() {
    static HttpServer instance = [] {
        HttpServer s;
        s.addPath(QStringLiteral("/body"), QStringLiteral("POST"), bodyHandler);
        s.addPath(QStringLiteral("/upload"), QStringLiteral("POST"), uploadHandler);
        s.addPath(QStringLiteral("/throw"), throwingHandler);
        s.addPath(QStringLiteral("/file/*"), echoHandler);
        s.addPath(QStringLiteral("/"), echoHandler);
        return s;
    }();
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // An input of 3 bytes gives a 3-character head and an empty connection.
    const size_t headSize = size < 4 ? size : 4;
    const QString head = QString::fromLatin1(reinterpret_cast<const char *>(data), int(headSize)).toUpper();
    FuzzConnection connection(data + headSize, size - headSize);
    if (connection.get() == nullptr)
        return 0;
    // There is no try block here, so an exception that gets out of newClient() ends the run as a
    // crash.
    server().newClient(connection.get(), head);
    return 0;
}
