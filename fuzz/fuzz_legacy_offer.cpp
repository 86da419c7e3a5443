// Fuzzes the legacy offer reader and, since offers are accepted at once, the
// legacy receiver: item frames, folder file headers and chunks. The first
// input byte gives the item count (0-15) and the scrambling flag.
#include "fuzz/fuzzconnection.h"
#include "fuzz/fuzzpeer.h"

#include "core/device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzPeer &peer = FuzzPeer::instance();
    if (size < 1)
        return 0;
    const int count = data[0] & 0x0F;
    const bool scrambled = (data[0] & 0x10) != 0;
    FuzzConnection connection(data + 1, size - 1);
    if (connection.get() == nullptr)
        return 0;
    Device sender;
    sender.setDevName(QStringLiteral("fuzz"));
    peer.hub().legacyFileTransfer.readOffer(sender, count, scrambled, connection.take());
    peer.afterInput();
    return 0;
}
