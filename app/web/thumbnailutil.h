#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

// The lower-case extensions the thumbnail maker accepts.
extern const QStringList imageExtensions;

// Whether the text after the last "." of path (all of it without one),
// lower-cased, is one of imageExtensions.
bool isImageFile(const QString &path);

// Thumbnails of the gallery; keeps no state, safe on several threads at once.
class ThumbnailUtil {
public:
    // Pictures with more pixels than this are refused before any decoding, so
    // a small file claiming a vast size cannot take the memory or the time.
    static constexpr qint64 maxPixels = 200'000'000;

    ThumbnailUtil() = delete;

    // The picture (EXIF orientation applied) scaled to fit within width by
    // height keeping its aspect ratio, smaller ones enlarged; with -1 for
    // both, unscaled. A null image when the path is no picture or no regular
    // file, cannot be read, or is above maxPixels.
    static QImage getThumnail(const QString &path, int width, int height);
};
