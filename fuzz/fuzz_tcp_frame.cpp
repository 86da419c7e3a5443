// Fuzzes the TCP port's dispatch after the magic: the first frame with its
// identity block (file offer 1101, long text 1105, media check 1106, any other
// command) and the stream protocol's mark, over an in-memory connection.
#include "fuzz/fuzzconnection.h"
#include "fuzz/fuzzpeer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzPeer &peer = FuzzPeer::instance();
    static const uint8_t magic[] = {'v', 'e', 'm', 't'};
    FuzzConnection connection(magic, sizeof magic, data, size);
    if (connection.get() == nullptr)
        return 0;
    peer.serve(connection);
    return 0;
}
