#pragma once

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>

#include <memory>
#include <mutex>

class QSqlQuery;

// The index of media ids already received from phones (SQLite). A short-lived
// access object: construct, use it for one task (one insert, or the lookups of
// one media check), destroy. The index's one mutex
// is held for the object's whole life, so only one thread at a time has the
// connection registered and open. Never hold two at once on one thread.
class MediaIdPathDBUtil {
public:
    MediaIdPathDBUtil();
    ~MediaIdPathDBUtil();

    MediaIdPathDBUtil(const MediaIdPathDBUtil &) = delete;
    MediaIdPathDBUtil &operator=(const MediaIdPathDBUtil &) = delete;

    // Inserts one record; false when the index is not open or the id exists.
    bool addMediaIdPath(qint64 id, const QString &name, const QString &path, const QDateTime &creationTime,
                        bool received);
    // Whether a record with that id exists; false when the index is not open.
    bool isIdExists(qint64 id);

    // The database file: the settings folder + "/media_id_path_list.db".
    static QString databasePath();

private:
    std::unique_lock<std::mutex> lock;
    QSqlDatabase db;
    std::unique_ptr<QSqlQuery> query;
    // Prepared once for all the lookups of one object.
    std::unique_ptr<QSqlQuery> lookup;
};
