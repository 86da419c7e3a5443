#include "app/web/thumbnailutil.h"

#include "app/web/decodecost.h"

#include <QFileInfo>
#include <QImageReader>
#include <QSize>

#include <limits>

const QStringList imageExtensions{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                  QStringLiteral("bmp"), QStringLiteral("gif")};

namespace {

// Formats whose head tells the size they decode to, so that a decode can be
// charged before it starts: those of imageExtensions. An icon under a picture
// name, for one, claims at most 256x256 whatever picture it holds.
const QList<QByteArray> chargedFormats{"jpeg", "png", "bmp", "gif"};

} // namespace

bool isImageFile(const QString &path) {
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    return imageExtensions.contains(path.mid(dot + 1).toLower());
}

QImage ThumbnailUtil::getThumnail(const QString &path, int width, int height) {
    DecodeBudget &budget = DecodeBudget::instance();
    bool busy = false;
    return makeThumbnail(path, width, height, budget, DecodeBudget::Clock::now() + budget.waitBound(), busy);
}

QImage ThumbnailUtil::makeThumbnail(const QString &path, int width, int height, DecodeBudget &budget,
                                    DecodeBudget::Clock::time_point deadline, bool &busy) {
    busy = false;
    // Only regular files are opened: opening a FIFO (a link to one can sit
    // among the pictures) blocks until someone writes to it.
    if (!isImageFile(path) || !QFileInfo(path).isFile())
        return QImage();
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    // The head alone gives the size; nothing is decoded yet.
    QSize stored = reader.size();
    // Qt's BMP reader tells a top-down picture's height as it is stored,
    // negative; the picture itself is read upright.
    if (stored.height() < 0 && stored.height() > std::numeric_limits<int>::min())
        stored.setHeight(-stored.height());
    if (!stored.isValid() || qint64(stored.width()) * stored.height() > maxPixels ||
        !chargedFormats.contains(reader.format()))
        return QImage();
    const bool scale = width != -1 && height != -1;
    QSize reduced;
    if (scale && width > 0 && height > 0 && reader.supportsOption(QImageIOHandler::ScaledSize)) {
        // The reduced size is given in the stored orientation; a quarter turn
        // swaps the box the picture must fit.
        const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
        const QSize box = turned ? QSize(height, width) : QSize(width, height);
        const QSize target = stored.scaled(box, Qt::KeepAspectRatio);
        // libjpeg decodes at 1/2, 1/4 or 1/8 of the size straight away and PNG
        // rows are reduced as they are read, so a large picture never lives in
        // memory at full size: whole, a 48-megapixel one exceeds Qt's image
        // allocation limit. Other formats are decoded whole.
        if (target.width() < stored.width() && !target.isEmpty()) {
            reader.setScaledSize(target);
            reduced = target;
        }
    }
    // Held until the full-size image below is freed.
    const DecodeBudget::Place place = budget.take(
        DecodeCost::bytes(path, reader.format(), stored, reader.imageFormat(), reduced), deadline);
    if (!place.isTaken()) {
        busy = true;
        return QImage();
    }
    QImage image = reader.read();
    if (image.isNull() || !scale)
        return image;
    const QSize wanted = image.size().scaled(width, height, Qt::KeepAspectRatio);
    if (image.size() == wanted)
        return image;
    return image.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}
