#pragma once

#include <vector>

class CustomDataStream;
class LFile;

// Chunks of small files of one folder, gathered into one buffer so that they
// go out in few large sends. The bytes on the wire are those the chunk loop
// writes: per chunk its length and its bytes, and the stop marker in place of
// the next chunk when a file stops.
class SmallFileBatch {
public:
    // Files up to this size are gathered; larger ones go by the chunk loop.
    static constexpr int smallFileBytes = 64 * 1024;
    // A batch is sent once it holds this much.
    static constexpr int batchBytes = 1024 * 1024;

    SmallFileBatch();

    // Appends the file's chunks. Result: its size when all of it was read,
    // -1 when the item was cancelled or the file could not be read whole
    // (then stop() is due).
    long long add(const LFile &file, const LFile *owner, bool scrambled);
    // Appends the stop marker.
    void stop();
    bool full() const { return static_cast<int>(buffer.size()) >= batchBytes; }
    // Sends what is gathered; throws as the byte stream does.
    void flush(const CustomDataStream &stream);

private:
    void appendInt(int value);

    std::vector<char> buffer;
};
