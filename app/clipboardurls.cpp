/*
 * Turns clipboard or drop data into links, taking the standard URL list first and GNOME's format
 * when there is none. Data in neither form gives an empty list.
 */
#include "app/clipboardurls.h"

#include <QMimeData>

namespace {
const QString gnomeCopiedFiles = QStringLiteral("x-special/gnome-copied-files");
} // namespace

QList<QUrl> ClipboardUrls::urlsOf(const QMimeData &data) {
    if (data.hasUrls()) {
        return data.urls();
    }
    if (data.hasFormat(gnomeCopiedFiles)) {
        return parseGnomeCopiedFiles(data.data(gnomeCopiedFiles));
    }
    return {};
}

QList<QUrl> ClipboardUrls::parseGnomeCopiedFiles(const QByteArray &text) {
    QList<QUrl> urls;
    const QList<QByteArray> lines = text.split('\n');
    // The first line names the action, not a file.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        if (line.isEmpty()) {
            continue;
        }
        const QUrl url = QUrl::fromEncoded(line);
        if (url.isValid()) {
            urls.append(url);
        }
    }
    return urls;
}
