#include "protocol/mediaidpathdbutil.h"

#include <QSqlQuery>

MediaIdPathDBUtil::MediaIdPathDBUtil() = default;

MediaIdPathDBUtil::~MediaIdPathDBUtil() = default;

bool MediaIdPathDBUtil::addMediaIdPath(qint64, const QString &, const QString &, const QDateTime &, bool) {
    return false;
}

bool MediaIdPathDBUtil::isIdExists(qint64) {
    return false;
}

QString MediaIdPathDBUtil::databasePath() {
    return QString();
}
