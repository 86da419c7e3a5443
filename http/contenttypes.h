#pragma once

#include <QMap>
#include <QString>

// File-name extension (lower case, without the dot) to MIME type. Built before
// main and never written afterwards, so workers read it without a lock; read
// it with value()/find() only.
class ContentTypes {
public:
    static const QMap<QString, QString> contentTypeMap;

    ContentTypes() = delete;
};
