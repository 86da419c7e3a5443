#pragma once

#include <QByteArray>

// Tells the readiness stage when a connection's opening (the bytes a handler
// needs before it can work) is complete. One reader per connection, so it may
// keep what it learnt between calls.
class OpeningReader {
public:
    struct Verdict {
        enum State { More, Complete, Refuse };
        State state = More;
        // How many of the waiting bytes belong to the opening (never more).
        int take = 0;
    };

    virtual ~OpeningReader() = default;
    // taken: the opening's bytes so far; waiting: bytes that arrived after
    // them, still in the socket. Refuse closes the connection.
    virtual Verdict judge(const QByteArray &taken, const char *waiting, int size) = 0;
    // The peer stopped sending before the opening was complete: true hands
    // the connection over with what was taken, false closes it.
    virtual bool completeAtEnd(const QByteArray &taken) const = 0;
};
