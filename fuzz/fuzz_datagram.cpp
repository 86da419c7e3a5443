// Fuzzes the datagram decoder with every command: identity block, the "-"
// rule, texts, notices and the mute commands. The input is a frame in the
// clear, which the fuzzer scrambles as a peer would; an input whose first
// byte is 0xFF goes on as it stands (after that byte), unscrambled bytes included.
#include "core/byteutils.h"
#include "fuzz/fuzzpeer.h"
#include "protocol/peerlimits.h"

#include "buildvalues.h"

#include <algorithm>
#include <vector>

namespace {

// What DataDec::decAllData undoes: the 12 header bytes, then as much of the
// payload as its length names and the datagram holds.
void scramble(signed char *frame, int size) {
    constexpr unsigned char k = BuildValues::scrambleKey;
    const auto scrambleRange = [frame](int from, int to) {
        for (int i = from; i < to; ++i)
            frame[i] = static_cast<signed char>(static_cast<unsigned char>((frame[i] - 1)) ^ k);
    };
    const int length = size >= 12 ? ByteUtils::bytesToInt(frame, 8) : 0;
    scrambleRange(12, 12 + std::clamp(length, 0, std::max(size - 12, 0)));
    scrambleRange(0, std::min(12, size));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzPeer &peer = FuzzPeer::instance();
    const bool raw = size > 0 && data[0] == 0xFF;
    if (raw) {
        ++data;
        --size;
    }
    const size_t kept = std::min<size_t>(size, PeerLimits::udpReceiveBytes - 4);
    std::vector<signed char> datagram(4 + kept);
    ByteUtils::intToBytes(PeerLimits::magic, datagram.data(), 0);
    std::copy(data, data + kept, datagram.begin() + 4);
    if (!raw)
        scramble(datagram.data() + 4, static_cast<int>(kept));
    peer.hub().udpProtocol.handleDatagram(datagram.data(), static_cast<int>(datagram.size()));
    return 0;
}
