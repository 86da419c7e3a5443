#pragma once

#include "file/progresscallback.h"

class Quillmar;

// The stream sender's reports: its items are announced only after the accept.
class FileSendProgressCallback : public ProgressCallback {
public:
    // hub: where completed items are reported to the browser pages (may be null).
    explicit FileSendProgressCallback(Quillmar *hub = nullptr) : hub(hub) {}

    void onStart(FileTransfer *transfer) override;
    void onProgress(FileTransfer *transfer, LFile *item) override;
    void onFinish(FileTransfer *transfer, LFile *item, bool ok) override;

private:
    Quillmar *hub;
};
