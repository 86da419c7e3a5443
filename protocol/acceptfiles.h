#pragma once

#include <memory>
#include <vector>

#include "core/device.h"

class CustomDataStream;
class FileTransfer;
class LFile;
class TCPClient;

// A file offer waiting for the user's decision. The offer reader creates it and
// hands it to the window with sigRequstRecvFiles; from then on the window owns
// it and answers it exactly once on a thread of its own (for example with
// LegacyFileTransfer::answerOffer, which picks the protocol), then deletes it.
// The items, the transfer record and the byte stream are not freed with the
// record: the receive routines release them once the window has handled the
// items' end signals.
struct AcceptFiles {
    AcceptFiles();
    AcceptFiles(const Device &device, bool scrambled, std::vector<LFile *> files,
                std::unique_ptr<TCPClient> client, FileTransfer *fileTransfer,
                CustomDataStream *customDataStream);
    ~AcceptFiles();

    AcceptFiles(const AcceptFiles &) = delete;
    AcceptFiles &operator=(const AcceptFiles &) = delete;

    // True when the offer came by the stream protocol. The answer must go out by
    // the protocol the offer arrived on, whatever data version the device claims.
    bool isStreamOffer() const { return fileTransfer != nullptr && customDataStream != nullptr; }

    // The offering device. For a legacy offer its data version is at most 3, so
    // that a decision made by the data version picks the legacy answer.
    Device device;
    bool scrambled = false;
    std::vector<LFile *> files;
    // Legacy offer: the offer's connection. Stream offer: null; the transfer
    // record keeps the connection until its items are released, because a late
    // cancel from the window still writes on it.
    std::unique_ptr<TCPClient> client;
    FileTransfer *fileTransfer = nullptr;         // null for a legacy offer
    CustomDataStream *customDataStream = nullptr; // null for a legacy offer
};
