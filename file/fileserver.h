#pragma once

#include <QIODevice>
#include <QString>

#include <memory>
#include <vector>

#include "file/fileprogresscallback.h"

class CustomDataStream;
class Device;
class FileTransfer;
class LFile;
class Quillmar;
class TCPClient;
class TransferSession;

// Receiving side of the stream protocol. The TCP port hands it a connection
// after the handshake; it takes a text, closes a media check, or reads a file
// offer, answers it (at once or after the user decided) and receives the items
// below the receive folder.
class FileServer {
public:
    // hub: where completed items are reported to the browser pages (may be null).
    explicit FileServer(Quillmar *hub = nullptr);

    FileServer(const FileServer &) = delete;
    FileServer &operator=(const FileServer &) = delete;

    // Entry after the handshake, on the TCP port's worker; owns the connection.
    void handleVersion1(const Device &sender, std::unique_ptr<TCPClient> client);
    // A text message (1105).
    void handleMessage(const Device &sender, CustomDataStream *stream);
    // Reads an offer (1101); the connection and the stream move into it.
    void handleFileTransfer(const Device &sender, std::unique_ptr<TCPClient> client,
                            CustomDataStream *stream);
    // Answers and, on accept, receives. Releases the transfer record, the stream
    // and the items once the window has handled their end signals.
    void startReceiveFile(FileTransfer *transfer, std::vector<LFile *> files, CustomDataStream *stream,
                          unsigned char scrambled, unsigned char accept);

    // One item each; every item ends with exactly one onFinish.
    void handleFile(CustomDataStream *stream, FileTransfer *transfer, LFile *item, unsigned char scrambled);
    void handleFolder(CustomDataStream *stream, FileTransfer *transfer, LFile *item, unsigned char scrambled);

    ProgressCallback *getCallback() { return &callback; }

    // What one file's reception came to.
    struct Received {
        long long bytes = 0;     // bytes read from the stream
        bool stopped = false;    // the sender's stop marker ended the file
        bool notWritten = false; // refused, not writable, a failed write, or too many bytes
    };
    // One file's chunks into out, a target the caller opened (it takes the
    // free name exclusively first). A null out (refused, or not writable)
    // still reads every chunk, so the stream stays in step. Result: the file's
    // size when exactly that many bytes arrived and were written, else -1;
    // `how` (when given) tells a stop marker from a failed write. Throws
    // std::runtime_error when the stream breaks.
    long long recvStreamToFile(FileTransfer *transfer, CustomDataStream *stream, long long doneBefore,
                               long long total, LFile *owner, const LFile *file, QIODevice *out,
                               Received *how = nullptr);
    long long recvStreamToFileDec(FileTransfer *transfer, CustomDataStream *stream, long long doneBefore,
                                  long long total, LFile *owner, const LFile *file, QIODevice *out,
                                  Received *how = nullptr);

private:
    // The answer and the reception of an offer whose parts the session holds.
    void receiveOffer(TransferSession &session, bool scrambled, bool accept);
    Received receiveChunks(FileTransfer *transfer, CustomDataStream *stream, long long doneBefore,
                           long long total, LFile *owner, const LFile *file, QIODevice *out, bool scrambled);
    static long long whole(const Received &received, const LFile &file, Received *how);

    FileProgressCallback callback;
};
