#ifndef QUILLMAR_CORE_LSTRING_H
#define QUILLMAR_CORE_LSTRING_H

#include <cstdint>
#include <memory>

// A small owning byte string. The content may hold 0 bytes; one 0 byte always
// follows it, so content without 0 bytes reads as a C string.
class LString {
public:
    LString();
    // Copy of the NUL-terminated text s (null gives the empty string).
    LString(const char *s);
    LString(const LString &other);
    LString(LString &&other);
    LString &operator=(LString other) noexcept;
    ~LString();

    // Appends one byte, a 0 byte too. Throws std::length_error at the int32 limit.
    LString &operator+=(char c);
    // Callers stay within 0 to getLength() - 1.
    char operator[](int i) const { return data[i]; }

    int getLength() const { return length; }
    // The content plus its terminating 0.
    const char *getCString() const { return data.get(); }

    void swap(LString &other) noexcept;

private:
    std::unique_ptr<char[]> data;
    std::int32_t length = 0;
};

#endif
