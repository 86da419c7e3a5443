#include "protocol/portopeningreader.h"

#include <QString>

#include <algorithm>
#include <cstdint>

#include "core/config.h"
#include "protocol/peerlimits.h"

namespace {

constexpr int magicBytes = 4;
// Marks a stream-protocol connection in place of a legacy cmd.
constexpr int streamProtocolMark = -2;

// The opening's bytes so far and those waiting after them, as one sequence.
class Joined {
public:
    Joined(const QByteArray &taken, const char *waiting, int size)
        : taken(taken), waiting(waiting), size(taken.size() + size) {}
    int length() const { return size; }
    unsigned char at(int i) const {
        return static_cast<unsigned char>(i < taken.size() ? taken[i] : waiting[i - taken.size()]);
    }
    std::int32_t intAt(int i) const {
        return static_cast<std::int32_t>((std::uint32_t(at(i)) << 24) | (std::uint32_t(at(i + 1)) << 16) |
                                         (std::uint32_t(at(i + 2)) << 8) | std::uint32_t(at(i + 3)));
    }

private:
    const QByteArray &taken;
    const char *waiting;
    int size;
};

// How long the peer's opening is once `have` bytes are known: the bytes
// needed to know more (final false), its whole length (final true), or a
// length < 0 for a size that is refused (the handler would close).
struct Need {
    int length;
    bool final;
};

Need peerNeed(const Joined &bytes) {
    const int have = bytes.length();
    if (have < 8)
        return {8, false};
    if (bytes.intAt(4) == streamProtocolMark) {
        if (have < 12)
            return {12, false};
        int count = bytes.intAt(8);
        // The byte stream reads a count of -1 as the empty string.
        if (count == -1)
            count = 0;
        if (count < 0 || count > PeerLimits::maxHandshakeBytes)
            return {-1, true};
        return {12 + count, true};
    }
    if (have < 16)
        return {16, false};
    const int length = bytes.intAt(12);
    if (length < 0 || length > PeerLimits::tcpFrameBufferBytes - PeerLimits::frameHeaderBytes)
        return {-1, true};
    return {magicBytes + PeerLimits::frameHeaderBytes + length, true};
}

} // namespace

OpeningReader::Verdict PortOpeningReader::judge(const QByteArray &taken, const char *waiting, int size) {
    const Joined bytes(taken, waiting, size);
    const int have = taken.size();
    if (bytes.length() < magicBytes)
        return {Verdict::More, size};

    if (kind == Kind::Unknown) {
        if (bytes.intAt(0) == PeerLimits::magic) {
            kind = Kind::Peer;
        } else {
            char first[magicBytes];
            int end = 0;
            while (end < magicBytes && bytes.at(end) != 0) {
                first[end] = static_cast<char>(bytes.at(end));
                ++end;
            }
            const QString text = QString::fromUtf8(first, end).toUpper();
            if (!Config::instance()->snapshot().web_service ||
                (!text.startsWith(QLatin1String("GET")) && !text.startsWith(QLatin1String("POST"))))
                return {Verdict::Refuse, 0};
            kind = Kind::Browser;
        }
    }

    if (kind == Kind::Browser) {
        // The head is scanned from the fifth byte on, as the head reader reads it.
        const int from = std::max(magicBytes, have);
        const int skip = from - have;
        const int used = head.feed(waiting + skip, size - skip);
        if (head.done())
            return {Verdict::Complete, skip + used};
        return {Verdict::More, size};
    }

    for (;;) {
        const Need need = peerNeed(bytes);
        if (need.length < 0)
            return {Verdict::Refuse, 0};
        if (bytes.length() < need.length)
            return {Verdict::More, size};
        if (need.final)
            return {Verdict::Complete, need.length - have};
    }
}

bool PortOpeningReader::completeAtEnd(const QByteArray &) const {
    // A browser's head that ends with the stream is still served.
    return kind == Kind::Browser;
}
