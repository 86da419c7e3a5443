#pragma once

#include "core/openingreader.h"
#include "http/httpheadscanner.h"

// The opening of a connection to the TCP port: the magic and then the
// stream handshake (int -2, string) or a legacy first frame (header and
// payload); or, from a browser while the web service is on, a request head
// that starts with GET or POST. Anything else is refused at its fourth byte.
class PortOpeningReader : public OpeningReader {
public:
    Verdict judge(const QByteArray &taken, const char *waiting, int size) override;
    bool completeAtEnd(const QByteArray &taken) const override;

private:
    enum class Kind { Unknown, Peer, Browser };
    // Browser heads: bytes after the first four that the scanner has seen.
    Kind kind = Kind::Unknown;
    HttpHeadScanner head;
};
