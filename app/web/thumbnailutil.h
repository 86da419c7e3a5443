#pragma once

#include "app/web/decodebudget.h"

#include <QImage>
#include <QString>
#include <QStringList>

// The lower-case extensions the thumbnail maker accepts.
extern const QStringList imageExtensions;

// Whether the text after the last "." of path (all of it without one),
// lower-cased, is one of imageExtensions.
bool isImageFile(const QString &path);

// Thumbnails of the gallery; safe on several threads at once. Every decode
// first takes its estimated memory from a decode budget (DecodeCost), so
// decodes side by side never hold more than the budget.
class ThumbnailUtil {
public:
    // Pictures with more pixels than this are refused before any decoding, so
    // a small file claiming a vast size cannot take the memory or the time.
    static constexpr qint64 maxPixels = 200'000'000;

    ThumbnailUtil() = delete;

    // The picture (EXIF orientation applied) scaled to fit within width by
    // height keeping its aspect ratio, smaller ones enlarged; with -1 for
    // both, unscaled. A null image when the path is no picture or no regular
    // file, cannot be read, holds a format other than those of
    // imageExtensions, or is above maxPixels, and when the process's decode
    // budget has no room within its wait bound.
    static QImage getThumnail(const QString &path, int width, int height);

    // As getThumnail, with the decode's share taken from budget, waiting at
    // most until deadline; busy tells whether the share could not be had.
    static QImage makeThumbnail(const QString &path, int width, int height, DecodeBudget &budget,
                                DecodeBudget::Clock::time_point deadline, bool &busy);
};
