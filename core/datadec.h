#pragma once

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

    // Undoes the UDP frame scramble as far as the bytes arrived.
    void decAllData();
    signed char *getBuffer() const { return buffer; }

private:
    bool has(long long bytes) const { return index >= 0 && index + bytes <= size; }
    void advance(int bytes);

    signed char *buffer;
    int index = 12;
    int size;
};
