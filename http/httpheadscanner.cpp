#include "http/httpheadscanner.h"

#include "http/httplimits.h"

int HttpHeadScanner::feed(const char *data, int size) {
    int i = 0;
    while (i < size && !finished) {
        const char c = data[i++];
        if (pendingCr) {
            pendingCr = false;
            if (c == '\n') {
                if (lineBytes == 0 || ++lines > HttpLimits::maxHeaderLines + 1)
                    finished = true;
                lineBytes = 0;
                continue;
            }
            // The CR and this byte both belong to the line; this byte is not
            // looked at again, so in CR CR LF the LF does not end the line.
            lineBytes += 2;
        } else if (c == '\r') {
            pendingCr = true;
        } else {
            ++lineBytes;
        }
        if (lineBytes > HttpLimits::maxLineBytes)
            finished = true;
    }
    return i;
}
