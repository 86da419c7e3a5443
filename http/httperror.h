#pragma once

#include <QString>

#include <stdexcept>

// A request that is refused with a status of its own (its body has no length
// the server can use, say) rather than with the 500 of a failed handler. The
// dispatcher answers it: the status line and "<code> <reason>" as the body.
class HttpError : public std::runtime_error {
public:
    HttpError(int status, const char *reason) : std::runtime_error(reason), code(status) {}

    // RFC 7231 6.5.1: a body whose length is impossible or whose framing is broken.
    static HttpError badRequest() { return HttpError(400, "Bad Request"); }
    // RFC 7231 6.5.10: a body without a Content-Length.
    static HttpError lengthRequired() { return HttpError(411, "Length Required"); }
    // RFC 7230 3.3.1: a transfer coding the server does not decode.
    static HttpError notImplemented() { return HttpError(501, "Not Implemented"); }

    int status() const { return code; }
    QString reason() const { return QString::fromLatin1(what()); }

private:
    int code;
};
