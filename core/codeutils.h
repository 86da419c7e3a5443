#pragma once

class CodeUtils {
public:
    CodeUtils() = delete;

    // Characters of a NUL-terminated UTF-8 text counted by their lead bytes,
    // without validating them; a lone continuation byte counts nothing, null gives 0.
    static int getUtf8StrLen(const char *text);
};
