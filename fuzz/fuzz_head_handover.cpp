// Fuzzes the hand-over of a request head read ahead by the TCP port's
// readiness stage: the head scanner must find the same end whether the bytes
// come at once or one by one, and a request served with any start of its head
// read ahead must be answered exactly as one read wholly from the socket.
#include "fuzz/fuzzconnection.h"
#include "http/httpheadscanner.h"
#include "http/httpserver.h"
#include "http/request.h"
#include "http/response.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace {

void echoHandler(Request *request, Response *response) {
    response->addHeader(QStringLiteral("x-seen"), request->getHeaderValue(QStringLiteral("x-a")));
    response->writeString(request->getRequestMethod() + request->getRequestURL() +
                          request->getPathParam(QStringLiteral("a")) + request->getRequestBody().left(64));
}

HttpServer &server() {
    static HttpServer instance = [] {
        HttpServer s;
        s.addPath(QStringLiteral("/p"), QStringLiteral("POST"), echoHandler);
        s.addPath(QStringLiteral("/"), echoHandler);
        s.addPath(QStringLiteral("/file/*"), echoHandler);
        return s;
    }();
    return instance;
}

std::string serve(const uint8_t *request, size_t size, size_t staged, bool handOver) {
    const size_t headSize = std::min<size_t>(size, 4);
    const QString head =
        QString::fromLatin1(reinterpret_cast<const char *>(request), int(headSize)).toUpper();
    const size_t ahead = std::min(staged, size - headSize);
    FuzzConnection connection(request + headSize + ahead, size - headSize - ahead);
    if (connection.get() == nullptr)
        return std::string();
    if (handOver)
        server().newClient(connection.get(), head,
                           QByteArray(reinterpret_cast<const char *>(request + headSize), int(ahead)),
                           std::chrono::steady_clock::now() + std::chrono::seconds(5));
    else
        server().newClient(connection.get(), head);
    return connection.answer();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    const size_t split = data[0];
    const uint8_t *request = data + 1;
    const size_t length = size - 1;
    const size_t body = length > 4 ? length - 4 : 0;
    const char *after = reinterpret_cast<const char *>(request + std::min<size_t>(length, 4));

    HttpHeadScanner whole;
    const int used = whole.feed(after, int(body));
    HttpHeadScanner bytewise;
    int usedBytewise = 0;
    for (size_t i = 0; i < body && !bytewise.done(); ++i)
        usedBytewise += bytewise.feed(after + i, 1);
    if (used != usedBytewise || whole.done() != bytewise.done())
        std::abort();

    // The stage takes at most the head; any start of it must do.
    const size_t staged = std::min<size_t>(split, size_t(used));
    if (serve(request, length, 0, false) != serve(request, length, staged, true))
        std::abort();
    return 0;
}
