#pragma once

#include <QString>

// One picture of the gallery index.
struct MediaFile {
    int index = 0; // running number across all folders
    QString path;  // absolute, "/" separators
};
