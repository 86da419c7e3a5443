#pragma once

#include "app/web/mediafile.h"

#include <QList>
#include <QString>

// One folder of the gallery index with the pictures found directly in it.
struct MediaFolder {
    QString path;
    QList<MediaFile> files;
};
