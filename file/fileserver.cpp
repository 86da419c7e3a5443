#include "file/fileserver.h"

#include <utility>

#include "core/device.h"
#include "core/lfile.h"
#include "core/tcpclient.h"
#include "file/customdatastream.h"
#include "file/filetransfer.h"

FileServer::FileServer() = default;

void FileServer::handleVersion1(const Device &, std::unique_ptr<TCPClient> client) {
    client->close();
}

void FileServer::handleMessage(const Device &, CustomDataStream *stream) {
    stream->close();
}

void FileServer::handleFileTransfer(const Device &, std::unique_ptr<TCPClient> client, CustomDataStream *) {
    client->close();
}

void FileServer::startReceiveFile(FileTransfer *, std::vector<LFile *>, CustomDataStream *, unsigned char,
                                  unsigned char) {}

void FileServer::handleFile(CustomDataStream *, FileTransfer *, LFile *, unsigned char) {}

void FileServer::handleFolder(CustomDataStream *, FileTransfer *, LFile *, unsigned char) {}

long long FileServer::recvStreamToFile(FileTransfer *transfer, CustomDataStream *stream, long long doneBefore,
                                       long long total, LFile *owner, const LFile *file,
                                       const QString &path) {
    return receiveChunks(transfer, stream, doneBefore, total, owner, file, path, false);
}

long long FileServer::recvStreamToFileDec(FileTransfer *transfer, CustomDataStream *stream,
                                          long long doneBefore, long long total, LFile *owner,
                                          const LFile *file, const QString &path) {
    return receiveChunks(transfer, stream, doneBefore, total, owner, file, path, true);
}

long long FileServer::receiveChunks(FileTransfer *, CustomDataStream *, long long, long long, LFile *,
                                    const LFile *, const QString &, bool) {
    return -1;
}
