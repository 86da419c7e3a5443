#include "file/filesendprogresscallback.h"

void FileSendProgressCallback::onStart(FileTransfer *) {}
void FileSendProgressCallback::onProgress(FileTransfer *, LFile *) {}
void FileSendProgressCallback::onFinish(FileTransfer *, LFile *, bool) {}
