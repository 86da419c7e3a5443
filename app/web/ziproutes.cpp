/*
 * Packs a posted list of paths into one temporary archive and hands it out by name. compressFiles
 * writes the archive through a ZipWriter and answers with its bare file name; downloadZipFile
 * later claims that name, sends the file and deletes it. The name is what links the two requests.
 * A failure while packing ends in abandon, so a partly written archive is not left for download.
 */
#include "app/web/ziproutes.h"

#include "app/web/archivefolder.h"
#include "app/web/composezip.h"
#include "app/web/zipwriter.h"
#include "http/request.h"
#include "http/response.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {

// Closes and deletes an archive that will not be sent.
void abandon(ZipWriter &zip, const QString &path, Response *response, const QString &text) {
    // Closing comes first so that the file is no longer held open when it is removed. On a writer
    // that never opened or is already closed, close() just returns false.
    zip.close();
    QFile::remove(path);
    if (text.isEmpty())
        response->write500();
    else
        response->write500(text);
}

} // namespace

void compressFiles(Request *request, Response *response) {
    // A body that is not JSON, or has no "list" array, gives an empty list here; the loop is then
    // skipped.
    const QJsonArray list = QJsonDocument::fromJson(request->getRequestBody().toUtf8())
                                .object()
                                .value(QStringLiteral("list"))
                                .toArray();
    ArchiveFolder::removeStale();
    const QString name = ArchiveFolder::newArchiveName();
    const QString archive = ArchiveFolder::pathOf(name);
    ZipWriter zip;
    if (!zip.open(archive)) {
        abandon(zip, archive, response, QString());
        return;
    }
    for (const QJsonValue &element : list) {
        const QFileInfo info(element.toString());
        if (!info.exists()) {
            abandon(zip, archive, response, QStringLiteral("路径不存在"));
            return;
        }
        QString base;
        if (info.isFile())
            base = info.dir().absolutePath();
        else if (info.isDir())
            base = info.absolutePath();
        else {
            abandon(zip, archive, response, QStringLiteral("不支持的文件类型"));
            return;
        }
        // Length of the base folder with its slash: "/home/a" gives 7 + 1 = 8, which leaves
        // "b.txt" of "/home/a/b.txt". The root "/" already ends in a slash and gives 1.
        const int prefix = base.size() + (base.endsWith(QLatin1Char('/')) ? 0 : 1);
        if (!composeZip(zip, prefix, info.absoluteFilePath(), ArchiveFolder::path())) {
            abandon(zip, archive, response, QString());
            return;
        }
    }
    // The archive's directory is written by close(), so the name is answered only after that has
    // succeeded.
    if (!zip.close()) {
        abandon(zip, archive, response, QString());
        return;
    }
    const QJsonObject answer{{QStringLiteral("tempFile"), name}};
    response->writeString(QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact)));
}

void downloadZipFile(Request *request, Response *response) {
    const QString name = request->getPathParam(QStringLiteral("tempFile"));
    const QString claimed = ArchiveFolder::claim(name);
    if (claimed.isEmpty()) {
        response->write404();
        return;
    }
    // Percent-encoding yields plain ASCII, so fromLatin1 loses nothing.
    response->addHeader(QStringLiteral("Content-Disposition"),
                        QStringLiteral("attachment; filename=\"") + name +
                            QStringLiteral("\"; filename*=UTF-8''") +
                            QString::fromLatin1(QUrl::toPercentEncoding(name)));
    response->writeFile(claimed);
    QFile::remove(claimed);
}
