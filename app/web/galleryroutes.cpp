#include "app/web/galleryroutes.h"

#include "app/web/archivebuild.h"
#include "app/web/composezip.h"
#include "app/web/decodebudget.h"
#include "app/web/mediaindex.h"
#include "app/web/thumbnailcache.h"
#include "app/web/thumbnailutil.h"
#include "http/contenttypes.h"
#include "http/request.h"
#include "http/response.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr int thumbnailSide = 200;

// A body that is no JSON object gives an empty object, so the callers fall back to their defaults:
// folder 0, or an empty list.
QJsonObject bodyObject(Request *request) {
    return QJsonDocument::fromJson(request->getRequestBody().toUtf8()).object();
}

// Entry names never start with a separator, also below a root folder.
int prefixLength(const QString &base) {
    // "/home/a" gives 8, so "/home/a/b.jpg" is cut to "b.jpg"; "/" already ends in a separator and
    // gives 1.
    return int(base.size()) + (base.endsWith(QLatin1Char('/')) ? 0 : 1);
}

void answerJson(Response *response, const QJsonDocument &document) {
    response->writeString(QString::fromUtf8(document.toJson(QJsonDocument::Compact)));
}

// index is the number of the entry itself, a folder's or a picture's. imgIndex is a picture's
// number in both cases, so it can be passed to galleryImageLoad.
QJsonObject galleryItem(const QString &name, const QString &path, bool isDirectory, int count, int index,
                        int imgIndex) {
    QJsonObject item;
    item.insert(QStringLiteral("name"), name);
    item.insert(QStringLiteral("path"), path);
    item.insert(QStringLiteral("isDirectory"), isDirectory);
    item.insert(QStringLiteral("count"), count);
    item.insert(QStringLiteral("index"), index);
    item.insert(QStringLiteral("imgIndex"), imgIndex);
    item.insert(QStringLiteral("isVideo"), false);
    return item;
}

} // namespace

void galleryMedia(Request *request, Response *response) {
    const int folderIndex = bodyObject(request).value(QStringLiteral("folderIndex")).toInt(0);
    QJsonArray items;
    if (folderIndex == -1) {
        const QMap<int, MediaFolder> folders = MediaIndex::instance().folders();
        for (auto it = folders.constBegin(); it != folders.constEnd(); ++it) {
            const MediaFolder &folder = it.value();
            // first() below needs a list that is not empty.
            if (folder.files.isEmpty())
                continue;
            const MediaFile &cover = folder.files.first();
            const int count = int(folder.files.size());
            // A folder "Trips" with 12 pictures is shown as "Trips(12)". The path and imgIndex are
            // those of its first picture, while index is the folder's key, which opens it in the
            // next request.
            items.append(galleryItem(QDir(folder.path).dirName() + QLatin1Char('(') + QString::number(count) +
                                         QLatin1Char(')'),
                                     cover.path, true, count, it.key(), cover.index));
        }
    } else {
        MediaFolder folder;
        // An unknown folder number leaves the array empty, the same answer as before the scan has
        // published anything.
        if (MediaIndex::instance().folder(folderIndex, folder)) {
            for (const MediaFile &file : folder.files)
                items.append(galleryItem(file.path.section(QLatin1Char('/'), -1), file.path, false, 0,
                                         file.index, file.index));
        }
    }
    answerJson(response, QJsonDocument(items));
}

void galleryImageLoad(Request *request, Response *response) {
    const int index = request->getPathParam(QStringLiteral("index")).toInt();
    // The path is copied under the index lock; decoding runs without it.
    const QString path = MediaIndex::instance().mediaPath(index);
    if (path.isEmpty()) {
        response->write404();
        return;
    }
    DecodeBudget &budget = DecodeBudget::instance();
    const ThumbnailCache::Answer answer = ThumbnailCache::instance().get(
        ThumbnailCache::keyOf(path), DecodeBudget::Clock::now() + budget.waitBound(),
        [&path, &budget](DecodeBudget::Clock::time_point deadline) {
            bool busy = false;
            const QImage image =
                ThumbnailUtil::makeThumbnail(path, thumbnailSide, thumbnailSide, budget, deadline, busy);
            if (busy)
                return ThumbnailCache::Answer{ThumbnailCache::Outcome::Busy, {}};
            if (image.isNull())
                return ThumbnailCache::Answer{ThumbnailCache::Outcome::None, {}};
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "jpg", 100);
            return ThumbnailCache::Answer{ThumbnailCache::Outcome::Made, bytes};
        });
    switch (answer.outcome) {
    case ThumbnailCache::Outcome::Made:
        response->writeBytes(answer.bytes, ContentTypes::contentTypeMap.value(QStringLiteral("jpg")));
        break;
    case ThumbnailCache::Outcome::None:
        response->write404();
        break;
    case ThumbnailCache::Outcome::Busy:
        // Too many large pictures are being decoded: the page may ask again.
        response->addHeader(QStringLiteral("Retry-After"), QStringLiteral("5"));
        response->writeStatus(503, QStringLiteral("Service Unavailable"));
        break;
    }
}

void galleryCompressMedias(Request *request, Response *response) {
    const QJsonArray list = bodyObject(request).value(QStringLiteral("list")).toArray();
    ArchiveBuild build(request->getClientIP());
    if (!build.start(response))
        return;
    for (const QJsonValue &value : list) {
        const QJsonObject element = value.toObject();
        const int index = element.value(QStringLiteral("index")).toInt(0);
        bool ok = true;
        if (element.value(QStringLiteral("isDirectory")).toBool(false)) {
            MediaFolder folder;
            if (!MediaIndex::instance().folder(index, folder))
                continue;
            QDir parent(folder.path);
            parent.cdUp();
            // Entries are the folder's name and the picture's file name.
            const int prefix = prefixLength(parent.absolutePath());
            for (const MediaFile &file : folder.files) {
                ok = composeZip(build.zip(), prefix, file.path);
                if (!ok)
                    break;
            }
        } else {
            const QString path = MediaIndex::instance().mediaPath(index);
            if (path.isEmpty())
                continue;
            const QFileInfo info(path);
            ok = composeZip(build.zip(), prefixLength(info.dir().absolutePath()), info.absoluteFilePath());
        }
        // A failed archive is not offered for download: the page reports the failure.
        if (!ok) {
            build.fail(response);
            return;
        }
    }
    build.offer(response);
}
