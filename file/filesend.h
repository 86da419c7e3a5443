#pragma once

#include <memory>
#include <vector>

#include "file/filesendprogresscallback.h"

class CustomDataStream;
class Device;
class FileTransfer;
class LFile;
class Quillmar;
class TCPClient;

// Sending side of the stream protocol. The send entry has already connected,
// sent the magic and chosen the local interface that is the sender's identity.
class FileSend {
public:
    // hub: where completed items are reported to the browser pages (may be null).
    explicit FileSend(Quillmar *hub = nullptr);

    FileSend(const FileSend &) = delete;
    FileSend &operator=(const FileSend &) = delete;

    // The whole exchange; blocks until it ends and closes the connection.
    // True when the receiver accepted and every item was sent whole.
    bool send(Device identity, Device target, std::unique_ptr<TCPClient> client, std::vector<LFile *> files);
    // Writes the handshake: int -2 and the identity as JSON.
    void sendNewVersionFlag(const Device &identity, CustomDataStream stream);
    // Sends every item while a second thread listens for cancel requests.
    // These three tell whether every item (the one item) was sent whole.
    bool handleFileTransfer(FileTransfer *transfer, TCPClient *client);
    bool sendFile(FileTransfer *transfer, CustomDataStream *stream, LFile *item);
    bool sendFolder(FileTransfer *transfer, CustomDataStream *stream, LFile *item);
    // One file's chunks: exactly the source's size, in chunks of at most 1 MiB,
    // or the stop marker when cancelled or when the source comes up short.
    // Result: the source's size when all of it was sent, else -1.
    long long sendFileStream(FileTransfer *transfer, long long doneBefore, long long total, LFile *owner,
                             LFile *source, CustomDataStream *stream);
    long long sendFileStreamEnc(FileTransfer *transfer, long long doneBefore, long long total, LFile *owner,
                                LFile *source, CustomDataStream *stream);

    ProgressCallback *getCallback() { return &callback; }

private:
    long long sendChunks(FileTransfer *transfer, long long doneBefore, long long total, LFile *owner,
                         LFile *source, CustomDataStream *stream, bool scrambled);

    FileSendProgressCallback callback;
};
