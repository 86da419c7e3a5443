/*
 * Keeps the data of one exchange, owning the connection but only pointing to the items.
 */
#include "file/filetransfer.h"

#include <utility>

#include "core/tcpclient.h"

FileTransfer::FileTransfer() = default;

FileTransfer::FileTransfer(const Device &fromDevice, const Device &toDevice, int type, const QString &text,
                           std::vector<LFile *> files)
    : fromDevice(fromDevice), toDevice(toDevice), type(type), text(text), files(std::move(files)) {}

// Defined here because destroying the connection needs the complete TCPClient, which the header
// only forward declares.
FileTransfer::~FileTransfer() = default;

void FileTransfer::setFiles(std::vector<LFile *> value) {
    files = std::move(value);
}

void FileTransfer::setConnection(std::unique_ptr<TCPClient> client) {
    connection = std::move(client);
}
