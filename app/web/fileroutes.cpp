#include "app/web/fileroutes.h"

#include "core/pathguard.h"
#include "http/request.h"
#include "http/response.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

const QString resourceRoot = QStringLiteral(":/web/web");
const QString timeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// Types a browser shows without running anything: pictures (not SVG), video,
// sound and PDF. Every other file under "/file/" could be a page that reads
// the token out of the page's storage, so it is sandboxed and never sniffed.
bool showsSafely(const QString &type) {
    if (type.startsWith(QLatin1String("image/")))
        return !type.contains(QLatin1String("svg"));
    return type.startsWith(QLatin1String("video/")) || type.startsWith(QLatin1String("audio/")) ||
           type == QLatin1String("application/pdf");
}

QJsonObject row(bool isDirectory, bool isFile, qint64 length, const QString &name, const QString &path,
                const QJsonValue &time) {
    // The length goes out as a double, which is exact up to 2^53 bytes. time is a QJsonValue
    // because the "..." row carries the number 0 where real entries carry formatted text.
    return QJsonObject{{QStringLiteral("isDirectory"), isDirectory},
                       {QStringLiteral("isFile"), isFile},
                       {QStringLiteral("length"), static_cast<double>(length)},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("path"), path},
                       {QStringLiteral("time"), time}};
}

void writeResource(Response *response, const QString &relative) {
    // The slash added to the root in the test below keeps a sibling such as ":/web/web2" from
    // passing as a child, and rules out the root itself.
    const std::optional<QString> path = PathGuard::resolveInside(resourceRoot, relative);
    // A resource folder opens like a file: only files are served.
    if (!path || !path->startsWith(resourceRoot + QLatin1Char('/')) || !QFileInfo(*path).isFile()) {
        response->write404();
        return;
    }
    response->writeFile(*path);
}

} // namespace

void hello(Request *, Response *response) {
    response->writeString(QStringLiteral("ok"), Response::TEXT_CONTEXT_TYPE);
}

void fileDownload(Request *request, Response *response) {
    const QString path = request->getPathParam(QStringLiteral("path"));
    // System calls end a name at a null character, so the type judged from the whole string could
    // belong to another name than the one opened.
    if (path.isEmpty() || path.contains(QChar(0))) {
        response->write404();
        return;
    }
    // The headers have to be added before writeFile, which sends the answer.
    if (!showsSafely(Response::getContentTypeByName(path))) {
        response->addHeader(QStringLiteral("Content-Security-Policy"), QStringLiteral("sandbox"));
        response->addHeader(QStringLiteral("X-Content-Type-Options"), QStringLiteral("nosniff"));
    }
    response->writeFile(path);
}

void listDirectory(const QDir &dir, QJsonArray &list) {
    QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::NoSort);
    // The listing comes unsorted, so this comparison alone sets the order. It compares character
    // codes, case included: "Zoo" comes before "apple".
    std::sort(entries.begin(), entries.end(), [](const QFileInfo &a, const QFileInfo &b) {
        if (a.isDir() != b.isDir())
            return a.isDir();
        return QString::compare(a.fileName(), b.fileName()) < 0;
    });
    for (const QFileInfo &entry : entries) {
        list.append(row(entry.isDir(), entry.isFile(), entry.isDir() ? 0 : entry.size(), entry.fileName(),
                        entry.absoluteFilePath(),
                        entry.fileTime(QFileDevice::FileModificationTime).toString(timeFormat)));
    }
}

void files(Request *request, Response *response) {
    // A body that is not a JSON object reads as an empty one: path is then empty, which QDir takes
    // as the working directory, and isBack is false.
    const QJsonObject body = QJsonDocument::fromJson(request->getRequestBody().toUtf8()).object();
    QString path = body.value(QStringLiteral("path")).toString();
    const bool isBack = body.value(QStringLiteral("isBack")).toBool(false);
    QDir dir(path);
    if (isBack) {
        // From "/home/a" this moves to "/home". When the parent does not exist, cdUp fails and the
        // root is listed instead.
        if (dir.cdUp()) {
            path = dir.absolutePath();
        } else {
            path = QStringLiteral("/");
            dir = QDir(path);
        }
    }
    QJsonArray list;
    // This row carries the listed folder's own path, so sending it back with isBack set leads one
    // level up.
    list.append(row(true, false, 0, QStringLiteral("..."), path, 0));
    // Linux has one root and no drive letters: "/" lists the root folder itself.
    listDirectory(dir, list);
    const QJsonObject answer{{QStringLiteral("list"), list}, {QStringLiteral("path"), path}};
    response->writeString(QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact)));
}

void drawable(Request *request, Response *response) {
    const QString name = request->getPathParam(QStringLiteral("name"));
    if (name.isEmpty()) {
        response->write404();
        return;
    }
    writeResource(response, QStringLiteral("drawable/") + name + QStringLiteral(".png"));
}

void favicon(Request *, Response *response) {
    response->writeFile(resourceRoot + QStringLiteral("/images/quillmar.png"));
}

void webResource(Request *request, Response *response) {
    // The leading slash is dropped to make the name relative: "/css/a.css" is looked up as
    // "css/a.css" below the root.
    writeResource(response, request->getRequestURL().mid(1));
}

void webPage(Request *, Response *response) {
    // Framed by another site's page, the client would ask for access in the
    // user's name from that page.
    response->addHeader(QStringLiteral("X-Frame-Options"), QStringLiteral("DENY"));
    response->writeFile(resourceRoot + QStringLiteral("/quillmar.html"));
}
