#pragma once

#include <QtGlobal>

#include "core/limits.h"

// Every size and time that a browser controls, in one place. Each is checked
// before anything is allocated for it.
namespace HttpLimits {

// Request line and each header line, CR LF excluded; longer closes the connection.
constexpr int maxLineBytes = 8 * 1024;
// Header lines after the request line; more closes the connection.
constexpr int maxHeaderLines = 100;
// Largest body that Request::getRequestBody holds in memory as one text.
constexpr qint64 maxBodyBytes = 8 * 1024 * 1024;
// Lines of a multipart part header are cut at this length (the rest follows as the next line).
constexpr int maxPartLineBytes = 8192;
// Header lines of the one multipart part before its "Content-Type" line.
constexpr int maxPartHeaderLines = 100;
// Largest WebSocket payload held in memory; a longer frame ends the conversation.
constexpr qint64 maxWebSocketFrameBytes = 16 * 1024 * 1024;
// Time in all for the request line and headers, the same as the TCP port's
// readiness stage gives a connection's opening.
constexpr int headTimeoutMs = Limits::openingTimeoutMs;
// A browser that stops reading its WebSocket must not block a broadcast for
// everyone: a send that stalls this long fails and closes that conversation.
constexpr int webSocketSendTimeoutMs = 5000;
// Receive time-out while draining what the client still sends after the answer.
constexpr int drainTimeoutMs = 2;
// A client that keeps sending after the answer must not hold the worker forever.
constexpr qint64 maxDrainBytes = 1024 * 1024;
// Nor by trickling under the per-receive time-out: the drain ends after this long in all.
constexpr int maxDrainMs = 1000;

} // namespace HttpLimits
