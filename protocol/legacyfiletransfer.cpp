#include "protocol/legacyfiletransfer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "core/byteutils.h"
#include "core/config.h"
#include "core/datadec.h"
#include "core/dataenc.h"
#include "core/device.h"
#include "core/ioutils.h"
#include "core/lexception.h"
#include "core/lfile.h"
#include "core/mtcpclient.h"
#include "core/mutils.h"
#include "core/networldutils.h"
#include "core/pathguard.h"
#include "core/stalltimeout.h"
#include "core/tcpclient.h"
#include "core/timetools.h"
#include "core/utils.h"
#include "file/filesend.h"
#include "file/fileserver.h"
#include "file/itemsource.h"
#include "file/transferlimits.h"
#include "file/transferprogress.h"
#include "file/transfersession.h"
#include "protocol/acceptfiles.h"
#include "protocol/mediaidpathdbutil.h"
#include "protocol/quillmar.h"
#include "protocol/quillmarwindowsignals.h"
#include "protocol/tcpprotocol.h"
#include "protocol/webchatitem.h"

namespace {

constexpr signed char chunkData = 1;
constexpr signed char chunkEnd = 2;
constexpr signed char chunkEndShort = 3;
constexpr char ackGoOn = 5;
constexpr char ackCancelled = 6;
constexpr char itemEndByte = 2;
constexpr int defaultPauseAfterAcceptMs = 100;
constexpr int defaultPauseAfterFileMs = 200;
// The data version up to which a peer speaks this protocol.
constexpr int legacyDataVersion = 3;

QuillmarWindowSignals *windowOf(Quillmar *hub) {
    if (hub != nullptr && hub->window != nullptr)
        return hub->window;
    return QuillmarWindowSignals::getInstance();
}

// A frame without payload: the answer of an offer.
bool sendAnswer(TCPClient *client, int cmd) {
    signed char frame[TransferLimits::frameHeaderBytes];
    DataEnc enc(frame, sizeof frame);
    enc.setCmd(cmd).setCount(0);
    return client->sendAll(enc.getData(), enc.getDataLen());
}

// The values of an item frame or a folder file header in order. Texts keep
// every byte they were sent with (a NUL included, which PathGuard refuses);
// a value past the frame reads as 0 or empty.
class FrameValues {
public:
    FrameValues(const signed char *frame, int size) : frame(frame), size(size) {}
    bool has(int bytes) const { return bytes >= 0 && index <= size - bytes; }
    long long getLong() {
        long long value = 0;
        if (has(8))
            value = ByteUtils::bytesToLong(frame, index);
        index += 8;
        return value;
    }
    int getInt() {
        int value = 0;
        if (has(4))
            value = ByteUtils::bytesToInt(frame, index);
        index += 4;
        return value;
    }
    QString getText() {
        const int count = getInt();
        if (count <= 0 || !has(count))
            return QString();
        const QString text = QString::fromUtf8(reinterpret_cast<const char *>(frame + index), count);
        index += count;
        return text;
    }
    // An optional trailing int64.
    long long getLongOr(long long fallback) { return has(8) ? getLong() : fallback; }

private:
    const signed char *frame;
    int size;
    int index = TransferLimits::frameHeaderBytes;
};

// Reads one frame (header and payload) into buffer; false on a short read or
// a length that does not fit the buffer.
bool readFrame(TCPClient *client, signed char *buffer, DataDec &dec) {
    if (client->recvo(buffer, TransferLimits::frameHeaderBytes, 0) != TransferLimits::frameHeaderBytes)
        return false;
    dec.setData(buffer, TransferLimits::frameHeaderBytes);
    const int length = dec.getLength();
    if (length < 0 || length > TransferLimits::legacyMaxChunkBytes)
        return false;
    if (length > 0 &&
        client->recvo(buffer, TransferLimits::frameHeaderBytes, static_cast<size_t>(length), 0) != length)
        return false;
    dec.setData(buffer, TransferLimits::frameHeaderBytes + length);
    return true;
}

// A sink that is not open: the chunks of a refused file are still read and
// acknowledged, nothing is written. Linux: opening a folder for writing fails
// with EISDIR (and, unlike an empty name, without a warning).
std::unique_ptr<IOUtils> closedSink() {
    return std::make_unique<IOUtils>(QDir::rootPath(), QIODevice::WriteOnly);
}

// A free file at relative below root, opened for writing; closed when refused.
std::unique_ptr<IOUtils> openTarget(const QString &root, const QString &relative) {
    const std::optional<QString> wanted = PathGuard::resolveInside(root, relative);
    if (wanted) {
        mUtils::createMultipleFolders(QFileInfo(*wanted).path());
        QFile reserved;
        // The free name is taken exclusively, and checked again after de-duplication.
        if (mUtils::openFreeFile(QFileInfo(*wanted), reserved)) {
            const QString path = reserved.fileName();
            reserved.close();
            if (PathGuard::isInside(root, path))
                return std::make_unique<IOUtils>(path, QIODevice::WriteOnly);
            QFile::remove(path);
        }
    }
    return closedSink();
}

} // namespace

LegacyFileTransfer::LegacyFileTransfer(Quillmar *hub)
    : hub(hub), pauseAfterAcceptMs(defaultPauseAfterAcceptMs), pauseAfterFileMs(defaultPauseAfterFileMs) {}

void LegacyFileTransfer::setPauses(int afterAcceptMs, int afterFileMs) {
    pauseAfterAcceptMs.store(afterAcceptMs);
    pauseAfterFileMs.store(afterFileMs);
}

void LegacyFileTransfer::toBrowsers(const WebChatItem &item) const {
    if (hub != nullptr)
        hub->reportChatItem(item);
}

bool LegacyFileTransfer::sendFile(const Device &target, std::vector<LFile *> items, int count) {
    TransferSession session(std::move(items));
    // A send begun while quitting would only wait for its connection.
    std::unique_ptr<TCPClient> client =
        hub->running.load() ? TcpProtocol::makeSocket(target.getDevIp(), target.getDevPort()) : nullptr;
    if (!client)
        return false;
    // Quitting shuts the connection down, so a send waiting on a silent peer returns.
    const OpenConnections::Scope watch(hub->tcpProtocol.connections(), client->getFd());

    const std::vector<Device> locals = hub->getMDevices();
    const Device *identity = nullptr;
    for (const Device &local : locals) {
        if (NetWorldUtils::subNet(NetWorldUtils::getMaskMapLength(local.getDevNetMask()), local.getDevIp(),
                                  target.getDevIp())) {
            identity = &local;
            break;
        }
    }
    if (identity == nullptr) {
        client->close();
        return false;
    }
    if (target.getDataVersion() > legacyDataVersion)
        return hub->fileSend.send(*identity, target, std::move(client), session.release().items);

    const Config::Snapshot settings = Config::instance()->snapshot();
    const bool scrambled = settings.enc_data;
    QuillmarWindowSignals *window = windowOf(hub);
    // Items beyond count are not offered; the session frees them with the others.
    const std::vector<LFile *> &all = session.items();
    if (count < 0 || static_cast<size_t>(count) > all.size())
        count = static_cast<int>(all.size());
    const std::vector<LFile *> files(all.begin(), all.begin() + count);
    session.setConnection(std::move(client));
    TCPClient *const connection = session.connection();
    session.giveItemsSockets();

    const auto buffer = std::make_unique<signed char[]>(TransferLimits::legacyBufferBytes);
    DataEnc enc(buffer.get(), TransferLimits::legacyBufferBytes);
    enc.setCmd(TransferLimits::cmdOffer).setCount(count);
    TcpProtocol::makeDataEnc(*identity, &enc);
    enc.putBool(scrambled);
    bool ok = connection->sendAll(enc.getData(), enc.getDataLen());

    const QString shownName = target.getDevName() + QStringLiteral(" <- ") + settings.userName;
    for (int i = 0; i < count; ++i) {
        LFile *item = files[static_cast<size_t>(i)];
        item->setIndex(i);
        item->setUuid(Utils::getUUID());
        if (item->isDirectory()) {
            std::vector<LFile> list;
            const long long total = LFile::findFile(list, 0, item->getPath());
            item->setFileSize(total);
            item->setFileList(list);
        }
        const int fileType = item->isDirectory() ? LFile::fileTypeFolder : item->getFileType();
        enc.reset();
        enc.putLong(item->getFileSize()).putString(item->getFileName()).putInt(fileType).putString(QString());
        if (fileType == LFile::fileTypeFolder)
            enc.putInt(static_cast<int>(item->getFileList().size()));
        else if ((fileType == LFile::fileTypePicture || fileType == LFile::fileTypeMedia) &&
                 item->getMediaId() >= 0)
            enc.putLong(item->getMediaId());
        if (window)
            emit window->sigRecviceFile(item, item->getUuid(), item->getFileName(), shownName,
                                        item->getFileSize(), false, !item->isDirectory(), false);
        if (ok)
            ok = connection->sendAll(enc.getData(), enc.getDataLen());
    }

    // The answer may wait for the receiver's user as long as it takes.
    signed char answer[TransferLimits::frameHeaderBytes];
    if (!ok || connection->recvo(answer, sizeof answer, 0) != static_cast<int>(sizeof answer) ||
        DataDec(answer, sizeof answer).getCmd() == TransferLimits::cmdReject) {
        // Rejected, closed before answering or broken: every announced item
        // still ends once, as failed.
        for (LFile *item : files) {
            if (window)
                emit window->sigRecviceFileSuccess(item->getUuid(), false, item->getPath());
        }
        return false;
    }

    // From here on a receiver that stops reading or acknowledging fails the item.
    const int stall = StallTimeout::ms();
    connection->setSendTimeout(stall);
    connection->setReceiveTimeout(stall);
    bool whole = true;
    for (LFile *item : files) {
        long long sent = 0;
        if (!item->isDirectory()) {
            sent = scrambled ? baseSendEnc(item, item, 0, item->getFileSize(), enc)
                             : baseSend(item, item, 0, item->getFileSize(), enc);
        } else {
            const QString folder = QDir::cleanPath(QFileInfo(item->getPath()).absoluteFilePath());
            QString parent = QFileInfo(folder).path();
            if (!parent.endsWith(QLatin1Char('/')))
                parent += QLatin1Char('/');
            bool stopped = false;
            std::vector<LFile> list = item->getFileList();
            for (LFile &file : list) {
                const QString full = QDir::cleanPath(QFileInfo(file.getPath()).absoluteFilePath());
                enc.reset();
                enc.setCmd(0).setCount(0);
                enc.putLong(file.getFileSize()).putString(QLatin1Char('/') + full.mid(parent.length()));
                if (!item->getMioUtil()->sendAll(enc.getData(), enc.getDataLen())) {
                    stopped = true;
                    break;
                }
                file.setUuid(item->getUuid());
                const long long r = scrambled ? baseSendEnc(item, &file, sent, item->getFileSize(), enc)
                                              : baseSend(item, &file, sent, item->getFileSize(), enc);
                if (r == resultFailed) {
                    stopped = true;
                    break;
                }
                // Anything but the whole file means its end frame carried 3 (the
                // receiver cancelled, or the source came up short): the receiver
                // stops reading the folder there, so this side stops too. After an
                // end frame 2 the receiver expects the next file whatever happened
                // here since; a cancel is then seen at the next file.
                if (r != file.getFileSize()) {
                    stopped = true;
                    break;
                }
                sent += r;
            }
            if (stopped)
                sent = -1;
        }

        const bool complete = sent == item->getFileSize() && item->isNextStep();
        whole = whole && complete;
        if (window)
            emit window->sigRecviceFileSuccess(item->getUuid(), complete, item->getPath());
        if (complete) {
            const int type = item->isDirectory() ? 2 : (Utils::isPhoto(item->getFileName()) ? 1 : 2);
            toBrowsers(WebChatItem::file(*item, target.getDevName(), target.getDevMode(), item->getPath(),
                                         type, false, !item->isDirectory()));
        }
        connection->read(); // the receiver's end byte, whatever its value
    }
    return whole;
}

void LegacyFileTransfer::readOffer(const Device &sender, int count, bool scrambled,
                                   std::unique_ptr<TCPClient> client) {
    if (count < 0 || count > TransferLimits::maxOfferItems) {
        client->close();
        return;
    }
    QuillmarWindowSignals *window = windowOf(hub);
    TransferSession session;
    session.setConnection(std::move(client));
    TCPClient *const connection = session.connection();
    const auto buffer = std::make_unique<signed char[]>(TransferLimits::legacyBufferBytes);
    DataDec dec(buffer.get(), 0);
    for (int i = 0; i < count; ++i) {
        if (!readFrame(connection, buffer.get(), dec)) {
            // A broken offer: what was announced ends failed; nothing is answered.
            for (LFile *item : session.items()) {
                if (window)
                    emit window->sigRecviceFileSuccess(item->getUuid(), false, QString());
            }
            return;
        }
        auto item = std::make_unique<LFile>();
        FrameValues values(buffer.get(), TransferLimits::frameHeaderBytes + dec.getLength());
        item->setFileSize(values.getLong());
        item->setFileName(values.getText());
        const int fileType = values.getInt();
        values.getText(); // reserved
        if (fileType == LFile::fileTypeFolder) {
            item->setSubFileCount(values.getInt());
            item->setIsDirectory(true);
        } else if (fileType == LFile::fileTypePicture || fileType == LFile::fileTypeMedia) {
            item->setFileType(fileType);
            item->setMediaId(values.getLongOr(-1));
        } else {
            item->setFileType(LFile::fileTypeFile);
        }
        item->setUuid(Utils::getUUID());
        LFile *announced = session.add(std::move(item));
        session.giveItemsSockets();
        if (window)
            emit window->sigRecviceFile(announced, announced->getUuid(), announced->getFileName(),
                                        sender.getDevName(), announced->getFileSize(), true,
                                        !announced->isDirectory(), false);
    }

    if (Config::instance()->snapshot().accept_recv_files || window == nullptr) {
        receiveOffer(true, sender, scrambled, session);
        return;
    }
    // The window decides by the data version; a legacy offer must get the
    // legacy answer whatever version its sender claims.
    Device device = sender;
    if (device.getDataVersion() > legacyDataVersion)
        device.setDataVersion(legacyDataVersion);
    TransferSession::Parts parts = session.release();
    auto record = std::make_unique<AcceptFiles>(device, scrambled, std::move(parts.items),
                                                std::move(parts.connection), nullptr, nullptr);
    emit window->sigRequstRecvFiles(record.release());
}

void LegacyFileTransfer::startHandleRecvFile(bool accept, const Device &sender, bool scrambled,
                                             const std::vector<LFile *> &files,
                                             const std::unique_ptr<TCPClient> &client) {
    // The window's record gave the items up; its connection object stays the record's.
    TransferSession session(files);
    session.borrowConnection(client.get());
    receiveOffer(accept, sender, scrambled, session);
}

void LegacyFileTransfer::receiveOffer(bool accept, const Device &sender, bool scrambled,
                                      TransferSession &session) {
    QuillmarWindowSignals *window = windowOf(hub);
    const std::vector<LFile *> &files = session.items();
    TCPClient *const client = session.connection();
    auto failFrom = [&](size_t first) {
        for (size_t i = first; i < files.size(); ++i) {
            if (window)
                emit window->sigRecviceFileSuccess(files[i]->getUuid(), false, QString());
        }
    };
    if (client == nullptr) {
        failFrom(0);
        return;
    }
    if (!accept) {
        sendAnswer(client, TransferLimits::cmdReject);
        failFrom(0);
        return;
    }
    if (!sendAnswer(client, TransferLimits::cmdAccept)) {
        failFrom(0);
        return;
    }
    TimeTools::sleep_ms(pauseAfterAcceptMs.load());

    const QString root = QDir::cleanPath(Config::instance()->snapshot().filePath);
    const auto buffer = std::make_unique<signed char[]>(TransferLimits::legacyBufferBytes);
    DataDec dec(buffer.get(), 0);
    // One file's chunks through the routine of its kind; r tells how it ended.
    const auto receiveFile = [&](LFile *item, IOUtils &out, long long doneBefore) {
        Received r;
        if (scrambled)
            baseRecvDec(item, out, dec, doneBefore, &r);
        else
            baseRecv(item, out, dec, doneBefore, &r);
        return r;
    };

    for (size_t index = 0; index < files.size(); ++index) {
        LFile *item = files[index];
        bool ok = false;
        QString reported;
        bool broken = false;

        if (item->isDirectory()) {
            const std::optional<QString> folder = PathGuard::resolveInside(root, item->getFileName());
            if (folder)
                reported = *folder;
            ok = folder.has_value();
            long long done = 0;
            for (int f = 0; f < item->getSubFileCount(); ++f) {
                if (!readFrame(item->getMioUtil(), buffer.get(), dec)) {
                    broken = true;
                    break;
                }
                FrameValues values(buffer.get(), TransferLimits::frameHeaderBytes + dec.getLength());
                values.getLong(); // the file's size, not used
                QString relative = values.getText();
                // The path is written relative to the folder's parent, with a leading "/".
                if (relative.startsWith(QLatin1Char('/')))
                    relative.remove(0, 1);
                std::unique_ptr<IOUtils> out =
                    folder ? openTarget(root, relative)
                           : std::make_unique<IOUtils>(QString(), QIODevice::WriteOnly);
                const bool opened = out->isOpen();
                const Received r = receiveFile(item, *out, done);
                out->close();
                // A file that did not arrive whole does not stay under its name.
                if (opened && (r.end != Received::Finished || r.notWritten))
                    out->deleteFile();
                if (r.end == Received::Broken) {
                    broken = true;
                    break;
                }
                done += r.bytes;
                if (r.notWritten)
                    ok = false;
                if (r.end == Received::SenderStopped) {
                    ok = false;
                    break;
                }
            }
            ok = ok && !broken && done == item->getFileSize();
            if (ok)
                toBrowsers(WebChatItem::file(*item, sender.getDevName(), sender.getDevMode(), QString(), 2,
                                             true, false));
        } else {
            mUtils::createMultipleFolders(root);
            std::unique_ptr<IOUtils> out = openTarget(root, item->getFileName());
            const bool opened = out->isOpen();
            const Received r = receiveFile(item, *out, 0);
            out->close();
            broken = r.end == Received::Broken;
            ok = opened && r.end == Received::Finished && !r.notWritten && r.bytes == item->getFileSize();
            if (opened)
                reported = out->getFilePath();
            if (!broken)
                TimeTools::sleep_ms(pauseAfterFileMs.load());
            if (ok) {
                if (item->getMediaId() >= 0) {
                    MediaIdPathDBUtil index;
                    index.addMediaIdPath(item->getMediaId(), item->getFileName(), item->getPath(),
                                         QDateTime(), true);
                }
                toBrowsers(WebChatItem::file(*item, sender.getDevName(), sender.getDevMode(), reported,
                                             Utils::isPhoto(item->getFileName()) ? 1 : 2, true, true));
            } else if (opened) {
                out->deleteFile();
            }
        }

        if (broken) {
            // The connection is gone or out of step: this item and every later
            // one fail, no end byte.
            failFrom(index);
            break;
        }
        if (window)
            emit window->sigRecviceFileSuccess(item->getUuid(), ok, reported);
        client->send(itemEndByte);
    }
}

void LegacyFileTransfer::answerOffer(AcceptFiles &offer, bool accept) {
    if (offer.isStreamOffer())
        startNewVersionHandleRecvFile(offer.device, offer.fileTransfer, offer.files, offer.customDataStream,
                                      offer.scrambled, accept);
    else
        startHandleRecvFile(accept, offer.device, offer.scrambled, offer.files, offer.client);
}

void LegacyFileTransfer::startNewVersionHandleRecvFile(Device, FileTransfer *transfer,
                                                       std::vector<LFile *> files, CustomDataStream *stream,
                                                       bool scrambled, bool accept) {
    hub->fileServer.startReceiveFile(transfer, std::move(files), stream, scrambled, accept);
}

long long LegacyFileTransfer::baseSend(LFile *owner, LFile *source, long long doneBefore, long long total,
                                       DataEnc &enc) {
    return sendChunks(owner, source, doneBefore, total, enc, false);
}

long long LegacyFileTransfer::baseSendEnc(LFile *owner, LFile *source, long long doneBefore, long long total,
                                          DataEnc &enc) {
    return sendChunks(owner, source, doneBefore, total, enc, true);
}

long long LegacyFileTransfer::baseRecv(const LFile *item, IOUtils &out, DataDec &dec, long long doneBefore,
                                       Received *how) {
    return received(recvChunks(item, out, dec, doneBefore, false), how);
}

long long LegacyFileTransfer::baseRecvDec(const LFile *item, IOUtils &out, DataDec &dec, long long doneBefore,
                                          Received *how) {
    return received(recvChunks(item, out, dec, doneBefore, true), how);
}

long long LegacyFileTransfer::received(const Received &r, Received *how) {
    if (how != nullptr)
        *how = r;
    if (r.end != Received::Finished)
        return resultFailed;
    return r.notWritten ? resultNotWritten : r.bytes;
}

long long LegacyFileTransfer::sendChunks(LFile *owner, LFile *source, long long doneBefore, long long total,
                                         DataEnc &enc, bool scrambled) {
    MTCPClient *socket = owner->getMioUtil();
    const ItemSource itemSource(*source);
    IOInter *input = itemSource.get();

    QuillmarWindowSignals *window = windowOf(hub);
    const long long size = source->getFileSize();
    long long sent = 0;
    long long result = 0;
    bool receiverCancelled = false;
    bool whole = false;
    int last = 0;
    signed char *buffer = enc.getBuffer();
    try {
        // Never more than the offer announced, even when the source grew.
        auto readChunk = [&](long long at) {
            if (input == nullptr || at >= size)
                return 0;
            const int wanted =
                static_cast<int>(std::min<long long>(size - at, TransferLimits::legacyMaxChunkBytes));
            return input->read(buffer + TransferLimits::frameHeaderBytes, wanted);
        };
        int n = readChunk(0);
        while (n > 0) {
            if (scrambled)
                mUtils::encData(buffer, n, TransferLimits::frameHeaderBytes, sent);
            enc.reset();
            enc.setByteCmd(chunkData);
            enc.setDataIndex(n);
            if (!socket->sendAll(enc.getData(), enc.getDataLen())) {
                result = resultFailed;
                break;
            }
            // The frame is in the socket: read the next chunk while the
            // receiver takes this one, then wait for its acknowledgement.
            const int next = readChunk(sent + n);
            signed char ack = 0;
            if (socket->recvo(&ack, 1, 0) != 1) {
                result = resultFailed;
                break;
            }
            if (ack == ackCancelled) {
                // The receiver cancelled: this side stops the item too.
                owner->setNextStep(false);
                receiverCancelled = true;
                break;
            }
            if (!owner->isNextStep()) {
                result = resultFailed;
                break;
            }
            sent += n;
            const int percent = TransferProgress::percentOf(doneBefore + sent, total);
            if (percent != last) {
                last = percent;
                if (window)
                    emit window->sigRecviceFileProgress(owner->getUuid(), percent);
            }
            n = next;
        }
        if (input != nullptr)
            input->close();
        enc.reset();
        // The end code is decided once and the result follows it, so a folder
        // stops on this side exactly where the receiver stops reading it. A
        // source that could not be opened, or an item cancelled here, is never
        // complete, not even an empty file.
        whole = input != nullptr && sent == size && result == 0 && owner->isNextStep();
        enc.setByteCmd(whole ? chunkEnd : chunkEndShort);
        enc.setDataIndex(0);
        if (!socket->sendAll(enc.getData(), enc.getDataLen()))
            result = resultFailed;
    } catch (const LException &) {
        return 0;
    }
    if (result == resultFailed || input == nullptr)
        return resultFailed;
    if (whole)
        return sent;
    if (receiverCancelled)
        return 0;
    // Cancelled on this side, or the source came up short.
    return owner->isNextStep() ? sent : resultFailed;
}

LegacyFileTransfer::Received LegacyFileTransfer::recvChunks(const LFile *item, IOUtils &out, DataDec &dec,
                                                            long long doneBefore, bool scrambled) {
    Received received;
    received.notWritten = !out.isOpen();
    MTCPClient *socket = item->getMioUtil();
    QuillmarWindowSignals *window = windowOf(hub);
    signed char *buffer = dec.getBuffer();
    // What the item may still take: an item never grows past its announced size.
    const long long allowed = item->getFileSize() - doneBefore;
    int last = 0;
    try {
        for (;;) {
            if (socket->recvo(buffer, TransferLimits::frameHeaderBytes, 0) !=
                TransferLimits::frameHeaderBytes) {
                received.end = Received::Broken;
                return received;
            }
            dec.setData(buffer, TransferLimits::frameHeaderBytes);
            const int code = dec.getByteCmd();
            if (code == chunkEnd)
                return received;
            if (code != chunkData) {
                received.end = Received::SenderStopped;
                return received;
            }
            const int length = dec.getLength();
            if (length < 0 || length > TransferLimits::legacyMaxChunkBytes) {
                received.end = Received::Broken;
                return received;
            }
            if (length > 0 && socket->recvo(buffer, TransferLimits::frameHeaderBytes,
                                            static_cast<size_t>(length), 0) != length) {
                received.end = Received::Broken;
                return received;
            }
            // Acknowledge before writing: the sender's next chunk then crosses
            // the link while this one goes to disk. A failed write does not need
            // the acknowledgement: the item fails and its chunks are still read.
            const char ack = item->isNextStep() ? ackGoOn : ackCancelled;
            if (socket->send(&ack, 1, 0) != 1) {
                received.end = Received::Broken;
                return received;
            }
            if (length == 0)
                continue;
            if (scrambled)
                mUtils::decData(buffer, length, TransferLimits::frameHeaderBytes, received.bytes);
            if (received.bytes + length > allowed)
                received.notWritten = true;
            else if (!received.notWritten && out.write(reinterpret_cast<const char *>(buffer),
                                                       TransferLimits::frameHeaderBytes, length) != length)
                received.notWritten = true;
            received.bytes += length;
            const int percent = TransferProgress::percentOf(doneBefore + received.bytes, item->getFileSize());
            if (percent != last) {
                last = percent;
                if (window)
                    emit window->sigRecviceFileProgress(item->getUuid(), percent);
            }
        }
    } catch (const LException &) {
        received.end = Received::Broken;
    }
    return received;
}
