#pragma once

#include <memory>
#include <vector>

class CustomDataStream;
class FileTransfer;
class LFile;
class MTCPClient;
class TCPClient;

// Everything one file transfer uses, in one owner: its items (and the legacy
// protocol's socket object of each), the transfer record, the byte stream and
// the connection. A session releases them exactly once, when it ends, on every
// path out of the exchange: the connection's socket is closed at once, the
// objects are freed only after the window has handled every signal emitted so
// far, so that a cancel from the window never reaches a freed item or stream.
// Where a fixed interface hands these objects on as raw pointers (the window's
// decision record), release() gives them up and adopt() takes them back.
class TransferSession {
public:
    TransferSession();
    // Takes the items over.
    explicit TransferSession(std::vector<LFile *> items);
    ~TransferSession();
    TransferSession(TransferSession &&other) noexcept;
    TransferSession &operator=(TransferSession &&) = delete;
    TransferSession(const TransferSession &) = delete;
    TransferSession &operator=(const TransferSession &) = delete;

    // Takes each of the given parts over (null parts are skipped).
    static TransferSession adopt(std::vector<LFile *> items, std::unique_ptr<TCPClient> connection,
                                 FileTransfer *transfer, CustomDataStream *stream);

    const std::vector<LFile *> &items() const { return itemList; }
    TCPClient *connection() const { return client ? client.get() : borrowed; }
    FileTransfer *transfer() const { return record.get(); }
    CustomDataStream *stream() const { return byteStream.get(); }

    // Takes one more item over; returns it.
    LFile *add(std::unique_ptr<LFile> item);
    void setConnection(std::unique_ptr<TCPClient> connection);
    // A connection the caller keeps: the session closes its socket at the end
    // but does not free it.
    void borrowConnection(TCPClient *connection);
    void setTransfer(std::unique_ptr<FileTransfer> transfer);
    void setStream(std::unique_ptr<CustomDataStream> stream);
    // Gives every item a socket object of its own on the connection (the
    // legacy protocol's per-item handle); the session frees them with the items.
    void giveItemsSockets();

    // Parts handed on as raw pointers; the session then owns nothing.
    struct Parts {
        std::vector<LFile *> items;
        std::unique_ptr<TCPClient> connection;
        FileTransfer *transfer = nullptr;
        CustomDataStream *stream = nullptr;
    };
    Parts release();

private:
    void end();

    std::vector<LFile *> itemList; // owned; raw because the window's signals carry them
    std::unique_ptr<TCPClient> client;
    TCPClient *borrowed = nullptr;
    std::unique_ptr<FileTransfer> record;
    std::unique_ptr<CustomDataStream> byteStream;
};
