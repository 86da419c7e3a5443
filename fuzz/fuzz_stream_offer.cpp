// Fuzzes the stream protocol's receiving side from the handshake on: the
// handshake JSON, the command, the offer JSON (items, folders and their
// children) and, when accepted, the chunks of each file.
#include "fuzz/fuzzconnection.h"
#include "fuzz/fuzzpeer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzPeer &peer = FuzzPeer::instance();
    // The magic and the stream protocol's mark (-2); the handshake follows.
    static const uint8_t head[] = {'v', 'e', 'm', 't', 0xFF, 0xFF, 0xFF, 0xFE};
    FuzzConnection connection(head, sizeof head, data, size);
    if (connection.get() == nullptr)
        return 0;
    peer.serve(connection);
    return 0;
}
