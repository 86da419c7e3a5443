#pragma once

#include <atomic>
#include <memory>
#include <vector>

struct AcceptFiles;
struct WebChatItem;
class CustomDataStream;
class DataDec;
class DataEnc;
class Device;
class FileTransfer;
class IOUtils;
class LFile;
class Quillmar;
class TCPClient;
class TransferSession;

// The legacy transfer protocol (frames, each chunk acknowledged by one byte)
// and the one send entry of every file send: it connects, picks the sender
// identity and speaks this protocol or hands over to the stream sender.
class LegacyFileTransfer {
public:
    // Result of the chunk routines.
    static constexpr long long resultFailed = -3;
    // Receiver: the sender finished the file but not all of it could be written
    // (refused path, failed write, more bytes than announced); the stream is in step.
    static constexpr long long resultNotWritten = -4;

    explicit LegacyFileTransfer(Quillmar *hub);

    // Sends the items to one peer; blocks until the exchange ends. True when
    // the peer was reached, accepted, and every offered item was sent whole
    // (by either protocol); the window hears of each item all the same.
    bool sendFile(const Device &target, std::vector<LFile *> files, int count);

    // Offer reader: runs on the TCP port's worker after the head frame of a 1101
    // offer was read (count items, the scrambling flag after the identity). Owns
    // the connection: accepts at once or hands the offer to the window.
    void readOffer(const Device &sender, int count, bool scrambled, std::unique_ptr<TCPClient> client);

    // Answers a legacy offer and, when accepted, receives it; closes the
    // connection before it returns.
    void startHandleRecvFile(bool accept, const Device &sender, bool scrambled,
                             const std::vector<LFile *> &files, const std::unique_ptr<TCPClient> &client);
    // Carries out the user's decision on a pending offer by the protocol it
    // arrived on (a stream record or a legacy one), whatever data version its
    // device claims; the record stays with the caller.
    void answerOffer(AcceptFiles &offer, bool accept);
    // The decision on a stream offer goes to the stream receiver.
    void startNewVersionHandleRecvFile(Device sender, FileTransfer *transfer, std::vector<LFile *> files,
                                       CustomDataStream *stream, bool scrambled, bool accept);

    // One file's chunks and end frame through the owner's socket object.
    // Result: the bytes of source sent, 0 when the receiver cancelled (the
    // owner is then marked cancelled), -3 on a failure.
    long long baseSend(LFile *owner, LFile *source, long long doneBefore, long long total, DataEnc &enc);
    long long baseSendEnc(LFile *owner, LFile *source, long long doneBefore, long long total, DataEnc &enc);

    // How one received file ended.
    struct Received {
        enum End { Finished, SenderStopped, Broken };
        End end = Finished;
        long long bytes = 0;     // bytes received
        bool notWritten = false; // out closed, a failed write, or more than announced
    };
    // One file's chunks into out (out may be closed: the chunks are then read and
    // acknowledged, nothing is written). Result: the bytes written, -3 when the
    // sender ended the file early or the frames are broken, -4 when the sender
    // finished but the bytes could not all be written; `how` (when given) gets
    // the details, which the receiver needs to tell a broken stream from a
    // stopped file. Never throws.
    long long baseRecv(const LFile *item, IOUtils &out, DataDec &dec, long long doneBefore,
                       Received *how = nullptr);
    long long baseRecvDec(const LFile *item, IOUtils &out, DataDec &dec, long long doneBefore,
                          Received *how = nullptr);

    // The receiver's pauses after its accept and after each single file; the
    // fuzzers shorten them, which changes nothing on the wire.
    void setPauses(int afterAcceptMs, int afterFileMs);

private:
    // The answer and the reception of an offer whose items (and connection) the session holds.
    void receiveOffer(bool accept, const Device &sender, bool scrambled, TransferSession &session);
    Received recvChunks(const LFile *item, IOUtils &out, DataDec &dec, long long doneBefore, bool scrambled);
    static long long received(const Received &r, Received *how);
    long long sendChunks(LFile *owner, LFile *source, long long doneBefore, long long total, DataEnc &enc,
                         bool scrambled);
    // A completed item to the browser pages, through the hub when there is one.
    void toBrowsers(const WebChatItem &item) const;

    Quillmar *hub;
    std::atomic<int> pauseAfterAcceptMs;
    std::atomic<int> pauseAfterFileMs;
};
