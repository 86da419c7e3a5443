#include "file/fileprogresscallback.h"

void FileProgressCallback::onStart(FileTransfer *) {}
void FileProgressCallback::onProgress(FileTransfer *, LFile *) {}
void FileProgressCallback::onFinish(FileTransfer *, LFile *, bool) {}
