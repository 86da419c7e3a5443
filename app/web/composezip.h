#pragma once

#include <QString>

class ZipWriter;

// Adds a file, or a folder with everything below it, to an open archive; each
// entry is named by its absolute path without the first prefixLength
// characters. Only regular files are read; links below the starting folder
// lead into no folder (so a link loop ends); hidden and system entries and the
// folder skipFolder (the archive folder itself) are left out; folders get no
// entries of their own. False when the archive failed.
bool composeZip(ZipWriter &zip, int prefixLength, const QString &path, const QString &skipFolder = QString());
