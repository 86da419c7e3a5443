/*
 * Builds the record of a file offer, taking over the item list and the connection by move.
 */
#include "protocol/acceptfiles.h"

#include <utility>

#include "core/tcpclient.h"

AcceptFiles::AcceptFiles() = default;

AcceptFiles::AcceptFiles(const Device &device, bool scrambled, std::vector<LFile *> files,
                         std::unique_ptr<TCPClient> client, FileTransfer *fileTransfer,
                         CustomDataStream *customDataStream)
    : device(device), scrambled(scrambled), files(std::move(files)), client(std::move(client)),
      fileTransfer(fileTransfer), customDataStream(customDataStream) {}

// Defined here because deleting the client needs the complete TCPClient type, which the header
// only declares.
AcceptFiles::~AcceptFiles() = default;
