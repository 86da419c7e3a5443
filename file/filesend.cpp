#include "file/filesend.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include "core/config.h"
#include "core/device.h"
#include "core/ioutils.h"
#include "core/lfile.h"
#include "core/mutils.h"
#include "core/stalltimeout.h"
#include "core/tcpclient.h"
#include "core/utils.h"
#include "file/customdatastream.h"
#include "file/filetransfer.h"
#include "file/itemsource.h"
#include "file/smallfilebatch.h"
#include "file/transferlimits.h"
#include "file/transferprogress.h"
#include "file/transfersession.h"

namespace {

// These numbers travel in the offer as fileType, so changing them changes what the receiver has to
// understand.
constexpr int offerKindFile = 5;
constexpr int offerKindFolder = 6;

// Reads the id, size and child list from the item, so send() must have set them. Children get no
// id of their own; a cancel request can therefore name just the folder as a whole.
QJsonObject offerItem(const LFile &item, const QString &toUser) {
    QJsonObject object;
    object.insert(QStringLiteral("fileId"), item.getFileId());
    object.insert(QStringLiteral("toUser"), toUser);
    object.insert(QStringLiteral("name"), item.getFileName());
    object.insert(QStringLiteral("length"), static_cast<qint64>(item.getFileSize()));
    if (!item.isDirectory()) {
        object.insert(QStringLiteral("fileType"), offerKindFile);
        return object;
    }
    object.insert(QStringLiteral("fileType"), offerKindFolder);
    QJsonArray children;
    for (const LFile &file : item.getFileList()) {
        QJsonObject child;
        child.insert(QStringLiteral("name"), file.getFileName());
        child.insert(QStringLiteral("length"), static_cast<qint64>(file.getFileSize()));
        child.insert(QStringLiteral("fileType"), offerKindFile);
        children.append(child);
    }
    object.insert(QStringLiteral("children"), children);
    return object;
}

bool connectionGone(const CustomDataStream *stream) {
    return stream->getClient() == nullptr || stream->getClient()->getFd() < 0;
}

} // namespace

FileSend::FileSend(Quillmar *hub) : callback(hub) {}

bool FileSend::send(Device identity, Device target, std::unique_ptr<TCPClient> client,
                    std::vector<LFile *> files) {
    TransferSession session(std::move(files));
    session.setConnection(std::move(client));
    TCPClient *const connection = session.connection();
    const std::vector<LFile *> &items = session.items();
    const bool scrambled = Config::instance()->snapshot().enc_data;
    CustomDataStream stream(connection);
    try {
        sendNewVersionFlag(identity, stream);

        QJsonArray offered;
        for (LFile *item : items) {
            item->setFileId(Utils::getUUID());
            if (item->isDirectory()) {
                std::vector<LFile> list;
                const long long total = LFile::findFileNew(list, 0, item->getPath(), item->getPath());
                item->setFileSize(total);
                item->setFileList(list);
            }
            offered.append(offerItem(*item, target.getDevName()));
        }
        QJsonObject offer;
        offer.insert(QStringLiteral("fromDevice"), identity.toJsonObject());
        offer.insert(QStringLiteral("toDevice"), target.toJsonObject());
        offer.insert(QStringLiteral("files"), offered);

        stream.writeInt(TransferLimits::cmdOffer);
        stream.writeBoolean(scrambled);
        stream.writeString(QJsonDocument(offer).toJson(QJsonDocument::Indented).toStdString());
        // Rejected: nothing was announced, nothing is shown.
        if (stream.readInt() != TransferLimits::cmdAccept)
            return false;
    } catch (const std::exception &) {
        return false;
    }

    // The answer could wait for the receiver's user; the data may not stall.
    connection->setSendTimeout(StallTimeout::ms());
    FileTransfer transfer(identity, target, FileTransfer::kindSend, QString(), items);
    transfer.setScrambled(scrambled);
    callback.onStart(&transfer);
    return handleFileTransfer(&transfer, connection);
}

// Writes the handshake number and then the sender's description as a counted JSON string. Taking
// the stream by value is enough, since a copy writes to the same connection. A failed write throws
// and is caught in send().
void FileSend::sendNewVersionFlag(const Device &identity, CustomDataStream stream) {
    QJsonObject object;
    object.insert(QStringLiteral("devName"), identity.getDevName());
    object.insert(QStringLiteral("devMode"), identity.getDevMode());
    object.insert(QStringLiteral("devPort"), identity.getDevPort());
    object.insert(QStringLiteral("devIp"), identity.getDevIp());
    object.insert(QStringLiteral("devBrotIp"), identity.getDevBrotIp());
    object.insert(QStringLiteral("devNetMask"), identity.getDevNetMask());
    object.insert(QStringLiteral("uniqueUUid"), identity.getUniqueUUid());
    object.insert(QStringLiteral("dataVersion"), identity.getDataVersion());
    object.insert(QStringLiteral("batteryLevel"), identity.getBatteryLevel());
    object.insert(QStringLiteral("chargeStatus"), static_cast<int>(identity.getChargeStatus()));
    stream.writeInt(TransferLimits::streamHandshake);
    stream.writeString(QJsonDocument(object).toJson(QJsonDocument::Indented).toStdString());
}

bool FileSend::handleFileTransfer(FileTransfer *transfer, TCPClient *client) {
    auto stream = std::make_unique<CustomDataStream>(client);

    // The receiver may ask to stop an item at any time; it closes the
    // connection (or sends an empty id) when it is done.
    std::promise<void> listening;
    std::future<void> listened = listening.get_future();
    std::thread listener([transfer, reader = *stream, done = std::move(listening)]() mutable {
        struct Done {
            std::promise<void> &promise;
            ~Done() { promise.set_value(); }
        } signal{done};
        try {
            for (;;) {
                const std::string id = reader.readString(TransferLimits::maxCancelRequestBytes);
                if (id.empty())
                    return;
                const QString wanted = QString::fromUtf8(id.data(), static_cast<int>(id.size()));
                for (LFile *item : transfer->getFiles()) {
                    if (item->getFileId() == wanted) {
                        item->cancelFileTransfer();
                        break;
                    }
                }
            }
        } catch (const std::exception &) {
        }
    });

    bool whole = true;
    for (LFile *item : transfer->getFiles()) {
        const bool sent = item->getFileType() == LFile::fileTypeFolder
                              ? sendFolder(transfer, stream.get(), item)
                              : sendFile(transfer, stream.get(), item);
        whole = whole && sent;
    }
    // A receiver that never closes (frozen, or gone from the network) must not
    // hold this thread: after the no-progress time the connection is shut.
    if (listened.wait_for(std::chrono::milliseconds(StallTimeout::ms())) != std::future_status::ready)
        client->shutdown();
    listener.join();
    return whole;
}

bool FileSend::sendFile(FileTransfer *transfer, CustomDataStream *stream, LFile *item) {
    if (connectionGone(stream)) {
        callback.onFinish(transfer, item, false);
        return false;
    }
    if (item->getFileSize() <= 0) {
        callback.onFinish(transfer, item, true);
        return true;
    }
    const long long result = transfer->isScrambled()
                                 ? sendFileStreamEnc(transfer, 0, item->getFileSize(), item, item, stream)
                                 : sendFileStream(transfer, 0, item->getFileSize(), item, item, stream);
    const bool whole = result == item->getFileSize();
    callback.onFinish(transfer, item, whole);
    return whole;
}

bool FileSend::sendFolder(FileTransfer *transfer, CustomDataStream *stream, LFile *item) {
    if (connectionGone(stream)) {
        callback.onFinish(transfer, item, false);
        return false;
    }
    long long done = 0;
    bool stopped = false;
    // Small files travel together: one send per batch instead of two per file,
    // which is what a folder of many small files would otherwise spend its time on.
    SmallFileBatch batch;
    try {
        std::vector<LFile> files = item->getFileList();
        for (LFile &file : files) {
            if (file.getFileSize() <= 0)
                continue;
            long long r;
            if (file.getFileSize() <= SmallFileBatch::smallFileBytes) {
                r = batch.add(file, item, transfer->isScrambled());
                const int percent = TransferProgress::percentOf(done + std::max(r, 0LL), item->getFileSize());
                if (percent > item->getProgress()) {
                    item->setProgress(percent);
                    callback.onProgress(transfer, item);
                }
                if (r < 0)
                    batch.stop();
                if (r < 0 || batch.full())
                    batch.flush(*stream);
            } else {
                batch.flush(*stream);
                r = transfer->isScrambled()
                        ? sendFileStreamEnc(transfer, done, item->getFileSize(), item, &file, stream)
                        : sendFileStream(transfer, done, item->getFileSize(), item, &file, stream);
            }
            if (r < 0) {
                stopped = true;
                break;
            }
            done += r;
        }
        batch.flush(*stream);
    } catch (const std::exception &) {
        // As for a single file: the connection is gone, so close it.
        stream->close();
        stopped = true;
    }
    const bool whole = !stopped && done == item->getFileSize();
    callback.onFinish(transfer, item, whole);
    return whole;
}

long long FileSend::sendFileStream(FileTransfer *transfer, long long doneBefore, long long total,
                                   LFile *owner, LFile *source, CustomDataStream *stream) {
    return sendChunks(transfer, doneBefore, total, owner, source, stream, false);
}

long long FileSend::sendFileStreamEnc(FileTransfer *transfer, long long doneBefore, long long total,
                                      LFile *owner, LFile *source, CustomDataStream *stream) {
    return sendChunks(transfer, doneBefore, total, owner, source, stream, true);
}

// Writes each chunk as a four-byte length and that many bytes; were the chunk limit 4096, a file
// of 10000 bytes would go as 4096, 4096 and 1808. No end mark follows a complete file, as the
// receiver can count up to the offered size. source is the file read, while owner carries progress
// and cancelling: the folder for a child, the same object for a single file.
long long FileSend::sendChunks(FileTransfer *transfer, long long doneBefore, long long total, LFile *owner,
                               LFile *source, CustomDataStream *stream, bool scrambled) {
    const ItemSource itemSource(*source);
    IOInter *input = itemSource.get();

    try {
        // Without a readable source the marker still goes out where a length is expected, so the
        // receiver is not left waiting for data.
        if (input == nullptr) {
            stream->writeInt(TransferLimits::streamStopMarker);
            return -1;
        }
        const long long size = source->getFileSize();
        long long sent = 0;
        // Starts from the owner's present progress, so that a folder's percentage goes on from
        // file to file and is reported only when it rises.
        int last = owner->getProgress();
        const auto buffer = std::make_unique<char[]>(TransferLimits::streamChunkBytes);
        while (sent < size) {
            // Tested between chunks because a length once sent must be followed by all its bytes;
            // the marker can stand only in place of a length.
            if (!owner->isNextStep()) {
                stream->writeInt(TransferLimits::streamStopMarker);
                break;
            }
            // Never more than the offer announced, even when the source grew.
            const int wanted =
                static_cast<int>(std::min<long long>(size - sent, TransferLimits::streamChunkBytes));
            const int n = input->read(buffer.get(), wanted);
            // The source ended early or could not be read. The offered size can no longer be
            // reached, so the file is stopped and not padded.
            if (n <= 0) {
                stream->writeInt(TransferLimits::streamStopMarker);
                break;
            }
            // encData() changes the buffer in place and is given the chunk's offset within this
            // file, so it must run before sent is raised. The offset starts at 0 for each file of
            // a folder.
            if (scrambled)
                mUtils::encData(reinterpret_cast<signed char *>(buffer.get()), n, 0, sent);
            stream->writeInt(n);
            stream->write(buffer.get(), static_cast<uint64_t>(n));
            sent += n;

            // With 400 bytes done before, 300 sent of this file and a total of 1000, the share is
            // 700 of 1000.
            const int percent = TransferProgress::percentOf(doneBefore + sent, total);
            if (percent > last) {
                owner->setProgress(percent);
                callback.onProgress(transfer, owner);
                last = percent;
            }
        }
        input->close();
        // A partial count is not returned: 300 of 600 bytes sent gives -1, which the callers treat
        // as a stop.
        return sent == size ? size : -1;
    } catch (const std::exception &) {
        // The connection is gone: close it, so that every later item fails at
        // once and the cancel listener returns.
        stream->close();
        return -1;
    }
}
