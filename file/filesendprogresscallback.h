#pragma once

#include "file/progresscallback.h"

// The stream sender's reports: its items are announced only after the accept.
class FileSendProgressCallback : public ProgressCallback {
public:
    void onStart(FileTransfer *transfer) override;
    void onProgress(FileTransfer *transfer, LFile *item) override;
    void onFinish(FileTransfer *transfer, LFile *item, bool ok) override;
};
