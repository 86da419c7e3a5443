#include "app/web/uploadroutes.h"

#include "core/config.h"
#include "core/device.h"
#include "core/lfile.h"
#include "core/mutils.h"
#include "core/utils.h"
#include "file/releaseafterwindow.h"
#include "http/request.h"
#include "http/response.h"
#include "http/uploadinputstream.h"
#include "protocol/quillmar.h"
#include "protocol/quillmarwindowsignals.h"

#include <QDir>

namespace {

QString successText(qint64 size) {
    return QStringLiteral("文件上传成功，大小: ") + QString::fromStdString(Utils::computeSize(size));
}

} // namespace

void uploadFile(Request *request, Response *response) {
    const QString folder =
        mUtils::joinPath(Config::instance()->snapshot().filePath, QStringLiteral("网页收到的文件/"));
    if (!QDir(folder).exists())
        mUtils::createMultipleFolders(folder);
    const UploadResult result = request->readUploadBody2Stream(folder);

    auto *item = new LFile();
    item->setFileName(result.getFileName());
    item->setFileSize(result.getFileSize());
    item->setIsDirectory(false);
    item->setUuid(Utils::getUUID());
    item->setPath(result.getFilePath());
    // Without a window the signals are skipped, yet the item is still released below. The start is
    // announced before the success, and both carry the same UUID so that they can be matched.
    if (QuillmarWindowSignals *window = QuillmarWindowSignals::getInstance()) {
        emit window->sigRecviceFile(item, item->getUuid(), item->getFileName(), QStringLiteral("网页设备"),
                                    item->getFileSize(), true, true, true);
        emit window->sigRecviceFileSuccess(item->getUuid(), true, item->getPath());
    }
    // The window keeps the item until it has handled the end of it.
    ReleaseAfterWindow::post([item] { delete item; });
    response->writeString(successText(result.getFileSize()));
}

void chatUploadFile(Request *request, Response *response) {
    const QString address = request->getPathParam(QStringLiteral("address"));
    if (address.isEmpty()) {
        response->write500(QStringLiteral("所选设备不存在或者不在线"));
        return;
    }
    Quillmar *hub = Quillmar::getInstance();
    std::map<std::string, Device> devices;
    if (hub != nullptr)
        devices = hub->copyOnLineDevices();
    const auto found = devices.find(address.toStdString());
    if (hub == nullptr || found == devices.end()) {
        response->write500(QStringLiteral("文件上传失败"));
        return;
    }
    UploadInputStream stream = request->getSingleUploadInputStream();
    const qint64 size = stream.getFileSize();
    // The send owns the item from here on; it reads the bytes straight from
    // the browser's connection, so the stream lives until the send returns.
    auto *item = new LFile();
    item->setType(LFile::IO_INTER);
    item->setIoInter(&stream);
    item->setFileSize(size);
    item->setFileName(stream.getFileName());
    item->setIsDirectory(false);
    // A peer that cannot be reached, refuses or breaks off got no file: the
    // browser is told so (the window hears of the send from the sender itself).
    if (!hub->legacyFileTransfer.sendFile(found->second, {item}, 1)) {
        response->write500(QStringLiteral("文件上传失败"));
        return;
    }
    response->writeString(successText(size));
}
