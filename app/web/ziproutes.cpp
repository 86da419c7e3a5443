#include "app/web/ziproutes.h"

#include "app/web/archivebuild.h"
#include "app/web/archivefolder.h"
#include "app/web/composezip.h"
#include "http/request.h"
#include "http/response.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

void compressFiles(Request *request, Response *response) {
    const QJsonArray list = QJsonDocument::fromJson(request->getRequestBody().toUtf8())
                                .object()
                                .value(QStringLiteral("list"))
                                .toArray();
    ArchiveBuild build(request->getClientIP());
    if (!build.start(response))
        return;
    for (const QJsonValue &element : list) {
        const QFileInfo info(element.toString());
        if (!info.exists()) {
            build.fail(response, QStringLiteral("路径不存在"));
            return;
        }
        QString base;
        if (info.isFile())
            base = info.dir().absolutePath();
        else if (info.isDir())
            base = info.absolutePath();
        else {
            build.fail(response, QStringLiteral("不支持的文件类型"));
            return;
        }
        const int prefix = base.size() + (base.endsWith(QLatin1Char('/')) ? 0 : 1);
        if (!composeZip(build.zip(), prefix, info.absoluteFilePath(), ArchiveFolder::path())) {
            build.fail(response);
            return;
        }
    }
    build.offer(response);
}

void downloadZipFile(Request *request, Response *response) {
    const QString name = request->getPathParam(QStringLiteral("tempFile"));
    ArchiveFolder &folder = ArchiveFolder::instance();
    folder.removeExpired();
    const QString claimed = folder.claim(name);
    if (claimed.isEmpty()) {
        response->write404();
        return;
    }
    response->addHeader(QStringLiteral("Content-Disposition"),
                        QStringLiteral("attachment; filename=\"") + name +
                            QStringLiteral("\"; filename*=UTF-8''") +
                            QString::fromLatin1(QUrl::toPercentEncoding(name)));
    response->writeFile(claimed);
    folder.release(name);
}
