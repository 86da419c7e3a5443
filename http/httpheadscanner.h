#pragma once

// Finds where an HTTP request head ends, by the same line rules as the head
// reader: CR LF ends a line, a CR followed by any other byte belongs to the
// line with that byte, and an empty line ends the head. Bytes are fed as they
// arrive; nothing is kept but a few counters.
class HttpHeadScanner {
public:
    // Scans the next bytes; returns how many belong to the head (all of them,
    // or up to and including the LF of the empty line).
    int feed(const char *data, int size);
    // The empty line was seen, or a line or the number of lines went past
    // its limit (the reader then closes the connection, with no need to wait).
    bool done() const { return finished; }

private:
    int lineBytes = 0;
    int lines = 0;
    bool pendingCr = false;
    bool finished = false;
};
