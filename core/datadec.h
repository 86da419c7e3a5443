#pragma once

#include <QString>

// Reads one frame from a buffer that the caller owns. A value read past the
// received bytes yields the zero of its kind; the reader never reads beyond
// `size`.
class DataDec {
public:
    DataDec(signed char *buffer, int size);

    void setData(signed char *buffer, int size);
    void reset() { index = 12; }

    int getCmd() const;
    int getByteCmd() const;
    int getCount() const;
    int getLength() const;

    int getInt();
    long long getLong();
    int getByte();
    bool getBool();
    // A NUL-terminated copy allocated with new[] (the caller owns it, e.g. in
    // a std::unique_ptr<char[]>); null for an empty or missing text.
    char *getStr();
    long long getLongDefualt(int defaultValue);
    // getStr() as UTF-8 text; empty for an empty or missing text.
    QString getText();

    // Undoes the UDP frame scramble as far as the bytes arrived.
    void decAllData();
    signed char *getBuffer() const { return buffer; }
    // Bytes not yet read (0 once a read went past the end).
    int remaining() const { return index < size ? size - index : 0; }

private:
    bool has(long long bytes) const { return index >= 0 && index + bytes <= size; }
    void advance(int bytes);

    signed char *buffer;
    int index = 12;
    int size;
};
