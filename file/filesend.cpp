#include "file/filesend.h"

#include "core/device.h"
#include "core/lfile.h"
#include "core/tcpclient.h"
#include "file/customdatastream.h"
#include "file/filetransfer.h"

FileSend::FileSend() = default;

void FileSend::send(Device, Device, std::unique_ptr<TCPClient> client, std::vector<LFile *>) {
    client->close();
}

void FileSend::sendNewVersionFlag(const Device &, CustomDataStream) {}

void FileSend::handleFileTransfer(FileTransfer *, TCPClient *) {}

void FileSend::sendFile(FileTransfer *, CustomDataStream *, LFile *) {}

void FileSend::sendFolder(FileTransfer *, CustomDataStream *, LFile *) {}

long long FileSend::sendFileStream(FileTransfer *transfer, long long doneBefore, long long total,
                                   LFile *owner, LFile *source, CustomDataStream *stream) {
    return sendChunks(transfer, doneBefore, total, owner, source, stream, false);
}

long long FileSend::sendFileStreamEnc(FileTransfer *transfer, long long doneBefore, long long total,
                                      LFile *owner, LFile *source, CustomDataStream *stream) {
    return sendChunks(transfer, doneBefore, total, owner, source, stream, true);
}

long long FileSend::sendChunks(FileTransfer *, long long, long long, LFile *, LFile *, CustomDataStream *,
                               bool) {
    return -1;
}
