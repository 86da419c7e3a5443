#pragma once

#include "file/progresscallback.h"

class Quillmar;

// The receiver's reports: announcement on accept, progress, end of each item
// (with the browser push for an item that arrived whole).
class FileProgressCallback : public ProgressCallback {
public:
    // hub: where completed items are reported to the browser pages (may be null).
    explicit FileProgressCallback(Quillmar *hub = nullptr) : hub(hub) {}

    void onStart(FileTransfer *transfer) override;
    void onProgress(FileTransfer *transfer, LFile *item) override;
    void onFinish(FileTransfer *transfer, LFile *item, bool ok) override;

private:
    Quillmar *hub;
};
