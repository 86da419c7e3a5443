/*
 * Takes a connection past the handshake, reads one command from it, and either shows a text in the
 * window or turns a JSON offer into items and receives them. An offer travels as a TransferSession
 * or, while the user decides, as an AcceptFiles record that startReceiveFile turns back into a
 * session. Both ways meet in receiveOffer, which answers first and then takes the items strictly
 * in offer order, since the chunks do not say which item they belong to. A broken stream travels
 * up as an exception, while a refused or unwritable file fails only its own item.
 */
#include "file/fileserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/config.h"
#include "core/device.h"
#include "core/lfile.h"
#include "core/mutils.h"
#include "core/pathguard.h"
#include "core/tcpclient.h"
#include "file/customdatastream.h"
#include "file/filetransfer.h"
#include "file/transferlimits.h"
#include "file/transferprogress.h"
#include "file/transfersession.h"
#include "protocol/acceptfiles.h"
#include "protocol/quillmarwindowsignals.h"

namespace {

// Offer "fileType" of a folder; each file inside keeps the kind 5.
constexpr int offerKindFolder = 6;

// Asked of the configuration at the start of each item, not kept for the whole offer.
QString receiveRoot() {
    return QDir::cleanPath(Config::instance()->snapshot().filePath);
}

// Returns null for a folder with too many children. A missing key yields an empty name or a length
// of 0, not an error.
std::unique_ptr<LFile> itemFromOffer(const QJsonObject &object) {
    auto item = std::make_unique<LFile>();
    item->setFileName(object.value(QStringLiteral("name")).toString());
    // Read through QVariant because toInt falls back to 0 for numbers beyond 32 bits, such as
    // 5000000000.
    item->setFileSize(object.value(QStringLiteral("length")).toVariant().toLongLong());
    item->setFileId(object.value(QStringLiteral("fileId")).toString());
    if (object.value(QStringLiteral("fileType")).toInt() != offerKindFolder)
        return item;

    item->setIsDirectory(true);
    const QJsonArray children = object.value(QStringLiteral("children")).toArray();
    // Checked before the reserve, so a count from the network cannot size the allocation.
    if (children.size() > TransferLimits::maxFolderChildren)
        return nullptr;
    std::vector<LFile> list;
    list.reserve(static_cast<size_t>(children.size()));
    for (const QJsonValue &value : children) {
        const QJsonObject child = value.toObject();
        LFile file;
        file.setFileName(child.value(QStringLiteral("name")).toString());
        file.setFileSize(child.value(QStringLiteral("length")).toVariant().toLongLong());
        file.setFileType(child.value(QStringLiteral("fileType")).toInt());
        list.push_back(file);
    }
    item->setFileList(list);
    return item;
}

} // namespace

FileServer::FileServer(Quillmar *hub) : callback(hub) {}

// Owns client and stream until the command is known. A text is finished with here; an offer takes
// both along, so neither may be used after that call.
void FileServer::handleVersion1(const Device &sender, std::unique_ptr<TCPClient> client) {
    auto stream = std::make_unique<CustomDataStream>(client.get());
    int cmd = 0;
    try {
        cmd = stream->readInt();
    } catch (const std::exception &) {
        client->close();
        return;
    }
    switch (cmd) {
    case TransferLimits::cmdText:
        handleMessage(sender, stream.get());
        client->close();
        break;
    case TransferLimits::cmdOffer:
        // Moving the unique_ptr leaves the TCPClient at its address, so the stream made from
        // client.get() still refers to a live object.
        handleFileTransfer(sender, std::move(client), stream.release());
        break;
    default:
        // Media checks are answered only in the legacy protocol.
        client->close();
        break;
    }
}

// Reads the copy flag first and then the encoded text. The stream is closed on both ways out but
// stays owned by the caller.
void FileServer::handleMessage(const Device &sender, CustomDataStream *stream) {
    bool copy = false;
    std::string hex;
    try {
        copy = stream->readBoolean();
        hex = stream->readString();
    } catch (const std::exception &) {
        stream->close();
        return;
    }
    const QString text = mUtils::decMessage(QString::fromUtf8(hex.data(), static_cast<int>(hex.size())),
                                            Config::instance()->snapshot().messageKey);
    if (QuillmarWindowSignals *window = QuillmarWindowSignals::getInstance()) {
        emit window->sigNewMessage(sender, text, true);
        if (copy)
            emit window->sigCopyText(text);
    }
    stream->close();
}

void FileServer::handleFileTransfer(const Device &sender, std::unique_ptr<TCPClient> client,
                                    CustomDataStream *stream) {
    // Taken over on entry so that the early returns free it; as a local it is destroyed before the
    // client parameter it was built on.
    std::unique_ptr<CustomDataStream> ownedStream(stream);
    bool scrambled = false;
    std::string offer;
    try {
        scrambled = stream->readBoolean();
        offer = stream->readString(TransferLimits::maxOfferBytes);
    } catch (const std::exception &) {
        client->close();
        return;
    }

    std::vector<std::unique_ptr<LFile>> owned;
    // fromRawData does not copy, so offer must stay alive during the parse. Invalid JSON gives a
    // null document and so an empty file list.
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(offer.data(), static_cast<int>(offer.size())));
    const QJsonArray files = document.object().value(QStringLiteral("files")).toArray();
    if (files.size() > TransferLimits::maxOfferItems) {
        client->close();
        return;
    }
    for (const QJsonValue &value : files) {
        std::unique_ptr<LFile> item = itemFromOffer(value.toObject());
        // One unusable item refuses the whole offer. Items are matched to chunks by position, so
        // leaving one out would put later data into the wrong files.
        if (!item) {
            client->close();
            return;
        }
        owned.push_back(std::move(item));
    }

    // Items go in before the record is built, because the record's list is filled from
    // session.items().
    TransferSession session;
    for (auto &item : owned)
        session.add(std::move(item));
    auto transfer = std::make_unique<FileTransfer>(sender, Device(), FileTransfer::kindReceive, QString(),
                                                   session.items());
    transfer->setScrambled(scrambled);
    // The record keeps the connection object until the items are released.
    transfer->setConnection(std::move(client));
    session.setTransfer(std::move(transfer));
    session.setStream(std::move(ownedStream));

    QuillmarWindowSignals *window = QuillmarWindowSignals::getInstance();
    // With the setting on, or with no window to ask, the offer is accepted at once on this thread.
    if (Config::instance()->snapshot().accept_recv_files || window == nullptr) {
        receiveOffer(session, scrambled, true);
        return;
    }
    // The window answers on a thread of its own; the record carries no
    // connection of its own, the transfer record keeps it.
    TransferSession::Parts parts = session.release();
    auto record = std::make_unique<AcceptFiles>(sender, scrambled, std::move(parts.items), nullptr,
                                                parts.transfer, parts.stream);
    // Nothing here may touch the record or its parts after the emit, since the answer may already
    // be running on another thread.
    emit window->sigRequstRecvFiles(record.release());
}

// The deferred half of handleFileTransfer, run once the user has answered. Any nonzero scrambled
// or accept counts as true.
void FileServer::startReceiveFile(FileTransfer *transfer, std::vector<LFile *> files,
                                  CustomDataStream *stream, unsigned char scrambled, unsigned char accept) {
    // The window's record gave these up: one owner from here on.
    TransferSession session = TransferSession::adopt(std::move(files), nullptr, transfer, stream);
    receiveOffer(session, scrambled, accept);
}

void FileServer::receiveOffer(TransferSession &session, bool scrambled, bool accept) {
    FileTransfer *const transfer = session.transfer();
    CustomDataStream *const stream = session.stream();
    const std::vector<LFile *> &files = session.items();
    // Not a stream offer: there is nothing to answer on.
    if (transfer == nullptr || stream == nullptr)
        return;
    try {
        if (!accept) {
            stream->writeInt(TransferLimits::cmdReject);
        } else {
            // The cancel handle must be in place before the window sees the item.
            for (LFile *item : files)
                item->setCustomDataStream(stream);
            stream->writeInt(TransferLimits::cmdAccept);
            callback.onStart(transfer);

            // Declared outside the try so the catch knows where reception stopped. If the second
            // of three items breaks, next is 1: item 0 has had its onFinish, and items 1 and 2 are
            // reported as failed.
            size_t next = 0;
            try {
                for (; next < files.size(); ++next) {
                    LFile *item = files[next];
                    if (item->getFileType() == LFile::fileTypeFolder)
                        handleFolder(stream, transfer, item, scrambled);
                    else
                        handleFile(stream, transfer, item, scrambled);
                }
            } catch (const std::exception &) {
                // The stream broke: the item in progress and every later one fail.
                for (; next < files.size(); ++next)
                    callback.onFinish(transfer, files[next], false);
            }
        }
    } catch (const std::exception &) {
        // The answer could not be written: nothing was announced.
    }
}

// Receives a single file. A broken stream is rethrown before onFinish, so that receiveOffer makes
// the one report for the item.
void FileServer::handleFile(CustomDataStream *stream, FileTransfer *transfer, LFile *item,
                            unsigned char scrambled) {
    const QString root = receiveRoot();
    mUtils::createMultipleFolders(root);

    QFile out;
    // An empty optional means the name was refused. The order of the checks below matters: only an
    // accepted name is opened, and isInside looks at the name really taken.
    const std::optional<QString> wanted = PathGuard::resolveInside(root, item->getFileName());
    // The free name is taken exclusively, and checked again after de-duplication.
    const bool opened =
        wanted && mUtils::openFreeFile(QFileInfo(*wanted), out) && PathGuard::isInside(root, out.fileName());
    // Reached, for instance, when the file was created but its final name failed the inside check.
    if (!opened && out.isOpen()) {
        out.close();
        out.remove();
    }
    const QString target = opened ? out.fileName() : QString();

    long long result = -1;
    // An empty file has no chunks; reading here would swallow the first chunk length of the next
    // item.
    if (item->getFileSize() <= 0) {
        result = opened ? 0 : -1;
    } else {
        try {
            Received received;
            if (scrambled)
                recvStreamToFileDec(transfer, stream, 0, item->getFileSize(), item, item,
                                    opened ? &out : nullptr, &received);
            else
                recvStreamToFile(transfer, stream, 0, item->getFileSize(), item, item,
                                 opened ? &out : nullptr, &received);
            if (!received.stopped && !received.notWritten && received.bytes == item->getFileSize())
                result = received.bytes;
        } catch (const std::exception &) {
            // The sender went or stalled: no truncated file under the real name.
            out.close();
            if (opened)
                out.remove();
            throw;
        }
    }
    // QFile buffers writes, so a full disk may show only at the flush, which must count before the
    // outcome is decided.
    if (out.isOpen() && !out.flush())
        result = -1;
    out.close();
    if (opened && result != item->getFileSize())
        out.remove();

    // Set before onFinish so the report can carry it; empty when no target was opened.
    item->setPath(target);
    callback.onFinish(transfer, item, result == item->getFileSize());
}

// Receives all children as one item with one onFinish. Once ok is false it stays so, but the
// remaining children are still read until a stop marker or an error.
void FileServer::handleFolder(CustomDataStream *stream, FileTransfer *transfer, LFile *item,
                              unsigned char scrambled) {
    const QString root = receiveRoot();
    mUtils::createMultipleFolders(root);

    // The folder is created at once at its free name (mkdir is exclusive), so a
    // second reception of the same name never mixes into it and an empty folder
    // exists where it is reported.
    QString folderPath;
    if (const std::optional<QString> wanted = PathGuard::resolveInside(root, item->getFileName())) {
        folderPath = mUtils::createFreeFolder(QFileInfo(*wanted));
        if (!folderPath.isEmpty() && !PathGuard::isInside(root, folderPath))
            folderPath.clear();
    }
    bool ok = !folderPath.isEmpty();

    // Handed on as doneBefore so that progress covers the whole folder: after children of 300 and
    // 200 bytes, the third starts at 500.
    long long done = 0;
    const std::vector<LFile> children = item->getFileList();
    for (const LFile &child : children) {
        QFile out;
        bool opened = false;
        // If the second of three children cannot be opened, the first stays on disk and the third
        // is not opened either; its chunks are read and dropped.
        if (ok) {
            if (const std::optional<QString> target =
                    PathGuard::resolveInside(folderPath, child.getFileName())) {
                // A child's name may contain subfolders, and QFile does not create them on open.
                mUtils::createMultipleFolders(QFileInfo(*target).path());
                out.setFileName(*target);
                // Names inside a new folder are not de-duplicated; a name that
                // repeats fails instead of overwriting the first file.
                opened = out.open(QIODevice::WriteOnly | QIODevice::NewOnly);
            }
        }
        if (!opened)
            ok = false;
        if (child.getFileSize() <= 0)
            continue;

        Received received;
        try {
            if (scrambled)
                recvStreamToFileDec(transfer, stream, done, item->getFileSize(), item, &child,
                                    opened ? &out : nullptr, &received);
            else
                recvStreamToFile(transfer, stream, done, item->getFileSize(), item, &child,
                                 opened ? &out : nullptr, &received);
        } catch (const std::exception &) {
            out.close();
            if (opened)
                out.remove();
            throw;
        }
        bool whole = !received.notWritten && !received.stopped && received.bytes == child.getFileSize();
        if (opened && !out.flush())
            whole = false;
        out.close();
        // A file that did not arrive whole does not stay under its name.
        if (opened && !whole)
            out.remove();
        done += received.bytes;
        if (!whole)
            ok = false;
        // A stop leaves by the normal path, not by an exception, so receiveOffer goes on with the
        // next item.
        if (received.stopped) {
            // The sender sends nothing more of this folder after a stop marker.
            ok = false;
            break;
        }
    }

    item->setPath(folderPath);
    // The sum must match too: children of 3 and 5 bytes under a folder length of 9 give a failed
    // folder, though each file arrived whole.
    callback.onFinish(transfer, item, ok && done == item->getFileSize());
}

// This and the Dec variant differ only in the last flag. Their callers here ignore the result and
// judge by how, which also reveals a stop.
long long FileServer::recvStreamToFile(FileTransfer *transfer, CustomDataStream *stream, long long doneBefore,
                                       long long total, LFile *owner, const LFile *file, QIODevice *out,
                                       Received *how) {
    return whole(receiveChunks(transfer, stream, doneBefore, total, owner, file, out, false), *file, how);
}

long long FileServer::recvStreamToFileDec(FileTransfer *transfer, CustomDataStream *stream,
                                          long long doneBefore, long long total, LFile *owner,
                                          const LFile *file, QIODevice *out, Received *how) {
    return whole(receiveChunks(transfer, stream, doneBefore, total, owner, file, out, true), *file, how);
}

// Fills how before judging, so the details arrive even with -1. Ten bytes read for a ten-byte file
// still give -1 if a write failed.
long long FileServer::whole(const Received &received, const LFile &file, Received *how) {
    if (how != nullptr)
        *how = received;
    return !received.stopped && !received.notWritten && received.bytes == file.getFileSize() ? received.bytes
                                                                                             : -1;
}

// Reads length-prefixed chunks until the announced size is used up or a stop comes. A complete
// file has no end marker, so the byte count alone tells where the next file begins.
FileServer::Received FileServer::receiveChunks(FileTransfer *transfer, CustomDataStream *stream,
                                               long long doneBefore, long long total, LFile *owner,
                                               const LFile *file, QIODevice *out, bool scrambled) {
    Received received;
    // Starting as true for a null out keeps the write below from being reached.
    received.notWritten = out == nullptr;
    long long remaining = file->getFileSize();
    // Starts from the item's present progress, so a folder's second child does not repeat
    // percentages the first has passed.
    int last = owner->getProgress();
    const auto buffer = std::make_unique<char[]>(TransferLimits::streamChunkBytes);

    while (remaining > 0) {
        const int n = stream->readInt();
        if (n < 1) {
            received.stopped = true;
            break;
        }
        // Checked before readFully, since the buffer holds exactly streamChunkBytes. The throw
        // fails this item and all later ones.
        if (n > TransferLimits::streamChunkBytes)
            throw std::runtime_error("Failed to read bytes");
        stream->readFully(buffer.get(), n);
        // Needs the count from before this chunk, so bytes is raised only afterwards: chunks of 4
        // and 3 bytes pass 0, then 4.
        if (scrambled)
            mUtils::decData(reinterpret_cast<signed char *>(buffer.get()), n, 0, received.bytes);
        // With 10 bytes announced and two chunks of 6, the second exceeds the remaining 4: none of
        // it is written, bytes becomes 12, remaining -2, and the loop ends.
        if (n > remaining) {
            // More than the offer announced: the item fails, and the whole
            // chunk has been read so the stream stays in step with the sender.
            received.notWritten = true;
        } else if (!received.notWritten && out->write(buffer.get(), n) != n) {
            // A failed write fails the item; its chunks are still read.
            received.notWritten = true;
        }
        received.bytes += n;
        remaining -= n;

        const int percent = TransferProgress::percentOf(doneBefore + received.bytes, total);
        // Reported only on a rise, so the many chunks of a large file do not each cause a signal.
        if (percent > last) {
            owner->setProgress(percent);
            callback.onProgress(transfer, owner);
            last = percent;
        }
    }
    return received;
}
