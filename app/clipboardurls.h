#pragma once

#include <QList>
#include <QUrl>

class QMimeData;

// The links that a paste or a drop carries: text/uri-list, or GNOME Files'
// own form of copied files, which holds the links after an action line.
class ClipboardUrls {
public:
    static QList<QUrl> urlsOf(const QMimeData &data);
    // "copy\nfile:///a\nfile:///b" (or "cut"): the links in order.
    static QList<QUrl> parseGnomeCopiedFiles(const QByteArray &text);
};
