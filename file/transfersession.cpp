/*
 * Collects the parts of a transfer and takes them down in two stages: end() closes the sockets in
 * the calling thread, then moves the objects into a shared Leftovers whose release is posted to
 * ReleaseAfterWindow. The destructor calls end(), so a session that was moved from or released
 * must hold nothing by then.
 */
#include "file/transfersession.h"

#include <utility>

#include "core/lfile.h"
#include "core/mtcpclient.h"
#include "core/tcpclient.h"
#include "file/customdatastream.h"
#include "file/filetransfer.h"
#include "file/releaseafterwindow.h"

namespace {

// What a session frees once the window is done with it.
struct Leftovers {
    std::vector<LFile *> items;
    // Declaration order matters: after the destructor body has freed the items, members go in
    // reverse, stream, transfer, then connection, so the connection outlives both.
    std::unique_ptr<TCPClient> connection;
    std::unique_ptr<FileTransfer> transfer;
    std::unique_ptr<CustomDataStream> stream;

    ~Leftovers() {
        for (LFile *item : items) {
            // The items' socket objects and the items are the two raw
            // pointers of the window's interface: freed here and nowhere else.
            delete item->getMioUtil();
            delete item;
        }
    }
};

} // namespace

TransferSession::TransferSession() = default;

TransferSession::TransferSession(std::vector<LFile *> items) : itemList(std::move(items)) {}

TransferSession::~TransferSession() {
    end();
}

TransferSession::TransferSession(TransferSession &&other) noexcept
    : itemList(std::move(other.itemList)), client(std::move(other.client)), borrowed(other.borrowed),
      record(std::move(other.record)), byteStream(std::move(other.byteStream)) {
    other.itemList.clear();
    // Initialising from a raw pointer only copies it; without this reset the other session's
    // destructor would close the socket that this one still uses.
    other.borrowed = nullptr;
}

TransferSession TransferSession::adopt(std::vector<LFile *> items, std::unique_ptr<TCPClient> connection,
                                       FileTransfer *transfer, CustomDataStream *stream) {
    TransferSession session(std::move(items));
    session.client = std::move(connection);
    // Ownership starts here, so the transfer and the stream must be heap objects with no other
    // owner, as release() hands them out.
    session.record.reset(transfer);
    session.byteStream.reset(stream);
    return session;
}

LFile *TransferSession::add(std::unique_ptr<LFile> item) {
    itemList.push_back(item.release());
    return itemList.back();
}

void TransferSession::setConnection(std::unique_ptr<TCPClient> connection) {
    client = std::move(connection);
}

void TransferSession::borrowConnection(TCPClient *connection) {
    // Used by connection() only while no owned client is set. The caller must keep the object
    // alive until the session ends or releases its parts.
    borrowed = connection;
}

void TransferSession::setTransfer(std::unique_ptr<FileTransfer> transfer) {
    record = std::move(transfer);
}

void TransferSession::setStream(std::unique_ptr<CustomDataStream> stream) {
    byteStream = std::move(stream);
}

void TransferSession::giveItemsSockets() {
    TCPClient *const on = connection();
    if (on == nullptr)
        return;
    for (LFile *item : itemList) {
        // An item that already has a socket object keeps it, so a second call adds nothing. The
        // new ones all use the same descriptor.
        if (item->getMioUtil() == nullptr)
            item->setMioUtil(std::make_unique<MTCPClient>(on->getFd()).release());
    }
}

TransferSession::Parts TransferSession::release() {
    Parts parts;
    parts.items = std::move(itemList);
    itemList.clear();
    parts.connection = std::move(client);
    // Forgotten without being closed: it is not among the parts, and its owner goes on using it.
    borrowed = nullptr;
    parts.transfer = record.release();
    parts.stream = byteStream.release();
    return parts;
}

void TransferSession::end() {
    // The exchange is over: its socket closes now, whoever still holds a
    // pointer to the connection object (a cancel) then fails harmlessly.
    if (client)
        client->close();
    if (borrowed != nullptr)
        borrowed->close();
    borrowed = nullptr;
    // Has to come before the moves below, which leave the record null.
    if (record && record->getConnection() != nullptr)
        record->getConnection()->close();
    if (itemList.empty() && !client && !record && !byteStream)
        return;
    // Shared because std::function needs a copyable callable, which a lambda holding the
    // unique_ptrs directly would not be. This function keeps a reference as well, so the objects
    // are freed by the callback or on return from here, whichever comes last.
    auto leftovers = std::make_shared<Leftovers>();
    leftovers->items = std::move(itemList);
    itemList.clear();
    leftovers->connection = std::move(client);
    leftovers->transfer = std::move(record);
    leftovers->stream = std::move(byteStream);
    ReleaseAfterWindow::post([leftovers]() mutable { leftovers.reset(); });
}
