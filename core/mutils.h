#pragma once

#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QString>

// Path and folder helpers of the receivers and the web service, the
// file-manager send entry, the desktop's dark-mode setting, colours read from
// style sheets, and the message cipher and file-data scrambler.
class mUtils {
public:
    mUtils() = delete;

    // ---- Message cipher and file-data scrambler (mutilscipher.cpp) ----

    // Lower-case hex of text's UTF-8 bytes, PKCS#7-padded and AES-256-ECB-encrypted under key.
    static QByteArray encMessage(const QString &text, const QString &key);
    // The inverse of encMessage; never fails (see the cipher for what bad input yields).
    static QString decMessage(const QString &hex, const QString &key);
    // In place over buffer[offset .. offset+len), the first byte being at file offset position.
    static void encData(signed char *buffer, int len, int offset, long long position);
    static void decData(signed char *buffer, int len, int offset, long long position);

    // ---- Desktop ----

    // Whether the desktop's app setting is dark.
    static bool isDarkMode();
    // The colour of property in the first rule "selector {...}" of the sheet;
    // white when no rule matches. selector is used as a pattern, unescaped, and
    // must be followed directly by "{" (a grouped selector list never matches).
    static QColor parseColorFromStyleSheet(QString styleSheet, const QString &selector,
                                           const QString &property);
    // Writes (enable) or removes the "通过Quillmar发送" entries of the file managers.
    static void setFileAssociation(bool enable);

    // ---- Paths ----

    // Creates every missing folder of path ("/" separated) and returns the path
    // as rebuilt; failures are not reported.
    static QString createMultipleFolders(const QString &path);
    // A path in file's folder where nothing exists yet: the path itself, else
    // name(1).ext, name(2).ext, ... up to 65534; the file's own path when all are taken.
    static QString avoidDuplication(const QFileInfo &file);
    // a and b joined by exactly one "/" at the seam (only one doubled slash is removed).
    static QString joinPath(const QString &a, const QString &b);

    // Opens a new file for writing at the first free name of avoidDuplication's
    // sequence, exclusively (QIODevice::NewOnly): when another writer takes a
    // name first, the next number is tried. So an existing file is never
    // overwritten and two receptions of one name never share a file. On success
    // file is open (file.fileName() is the path taken) and true is returned.
    static bool openFreeFile(const QFileInfo &wanted, QFile &file,
                             QIODevice::OpenMode mode = QIODevice::WriteOnly);
    // Creates a new folder at the first free name of the same sequence (mkdir
    // fails on a taken name, so this is exclusive too). Returns its path, or an
    // empty text when none could be created.
    static QString createFreeFolder(const QFileInfo &wanted);

    // The candidate name of avoidDuplication for number i (0 gives the name itself).
    static QString numberedName(const QString &fileName, int i);
    static constexpr int maxDuplicateNumber = 65534;
};
