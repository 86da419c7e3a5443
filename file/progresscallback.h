#pragma once

class FileTransfer;
class LFile;

// How the two sides of the stream protocol report a transfer.
class ProgressCallback {
public:
    virtual ~ProgressCallback() = default;
    // Once, when the transfer has been accepted, before any data.
    virtual void onStart(FileTransfer *transfer) = 0;
    // When the item's stored percentage has risen.
    virtual void onProgress(FileTransfer *transfer, LFile *item) = 0;
    // Once per item, when it ends.
    virtual void onFinish(FileTransfer *transfer, LFile *item, bool ok) = 0;
};
