// Fuzzes the WebSocket frame reader (and the pong and close answers it writes)
// over an in-memory connection.
#include "fuzz/fuzzconnection.h"
#include "http/lwebsocketserver.h"
#include "http/request.h"
#include "http/response.h"

// Reads frames from the input through a LWebSocketServer until a message is empty, the
// conversation is closed or 1000 rounds have passed. A message above 16 MiB traps, which the
// fuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzConnection connection(data, size);
    if (connection.get() == nullptr)
        return 0;
    Request request(connection.get());
    request.addHeader(QStringLiteral("Sec-WebSocket-Key"), QStringLiteral("dGhlIHNhbXBsZSBub25jZQ=="));
    // The connection holds frames only, so the request's header is supplied by hand and marked
    // ready.
    request.setHeaderReady(true);
    Response response(connection.get());
    LWebSocketServer conversation(&request, &response);
    for (int i = 0; i < 1000; ++i) {
        const QByteArray message = conversation.readFrame();
        if (message.isEmpty() || conversation.isClosed())
            break;
        if (message.size() > 16 * 1024 * 1024)
            __builtin_trap();
    }
    conversation.close();
    return 0;
}
