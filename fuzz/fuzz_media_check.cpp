// Fuzzes the media check (1106): count, length and the identity block come
// from the input, the ids are looked up in the received-media index and the
// answer is written back.
#include "fuzz/fuzzconnection.h"
#include "fuzz/fuzzpeer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzPeer &peer = FuzzPeer::instance();
    // The magic and the command; count, length and payload follow from the input.
    static const uint8_t head[] = {'v', 'e', 'm', 't', 0x00, 0x00, 0x04, 0x52};
    FuzzConnection connection(head, sizeof head, data, size);
    if (connection.get() == nullptr)
        return 0;
    peer.serve(connection);
    return 0;
}
