/*
 * Walks the text from lead byte to lead byte, stepping by the sequence length that each lead byte
 * announces.
 */
#include "core/codeutils.h"

#include <cstring>

int CodeUtils::getUtf8StrLen(const char *text) {
    if (!text)
        return 0;
    const size_t length = std::strlen(text);
    int count = 0;
    size_t i = 0;
    // A sequence cut short by the end still counts once: i passes length and the loop stops.
    while (i < length) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++count;
            i += 1;
        } else if (c < 0xC0) {
            // A continuation byte on its own.
            i += 1;
        } else if (c < 0xE0) {
            ++count;
            i += 2;
        } else if (c < 0xF0) {
            ++count;
            i += 3;
        } else {
            ++count;
            i += 4;
        }
    }
    return count;
}
