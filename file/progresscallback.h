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

protected:
    // Gives every item of the transfer its chat id and announces it to the
    // window; `left` is true on the receiving side.
    static void announceItems(FileTransfer *transfer, bool left);
    // The item's stored percentage, to the window.
    static void reportProgress(LFile *item);
};
