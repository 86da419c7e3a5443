#include "protocol/mediaidpathdbutil.h"

#include <QSqlQuery>
#include <QVariant>

#include <utility>

#include "buildvalues.h"
#include "core/config.h"
#include "core/privatefolder.h"

namespace {

const QString connectionName = QStringLiteral("media_id_path_list");

// One connection name for every user: only one access object at a time.
std::mutex &indexMutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace

MediaIdPathDBUtil::MediaIdPathDBUtil() : lock(indexMutex()) {
    const QString path = databasePath();
    if (path.isEmpty())
        return;
    PrivateFolder::prepareDatabase(path);
    db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    db.setDatabaseName(path);
    db.setUserName(QString::fromUtf8(BuildValues::dbUser));
    db.setPassword(QString::fromUtf8(BuildValues::dbPassword));
    if (!db.open())
        return;
    query = std::make_unique<QSqlQuery>(db);
    query->exec(QStringLiteral("CREATE TABLE IF NOT EXISTS media_id_path (id INTEGER PRIMARY KEY, name TEXT, "
                               "path TEXT, creation_time TEXT, is_received INTEGER)"));
}

// Queries go first because they refer to the connection. The lock member is released only after
// this body, so the next object finds the connection name free.
MediaIdPathDBUtil::~MediaIdPathDBUtil() {
    lookup.reset();
    query.reset();
    // Read before db is replaced below. It is false when the path was empty and nothing was
    // registered; a failed open still leaves a registration to remove.
    const bool registered = db.isValid();
    if (db.isOpen())
        db.close();
    // removeDatabase wants no handle on the connection left.
    db = QSqlDatabase();
    if (registered)
        QSqlDatabase::removeDatabase(connectionName);
}

bool MediaIdPathDBUtil::addMediaIdPath(qint64 id, const QString &name, const QString &path,
                                       const QDateTime &creationTime, bool received) {
    if (!query)
        return false;
    if (!query->prepare(
            QStringLiteral("INSERT INTO media_id_path (id, name, path, creation_time, is_received) "
                           "VALUES (?, ?, ?, ?, ?)")))
        return false;
    query->addBindValue(QVariant::fromValue<qint64>(id));
    // A null QString binds as SQL NULL; the columns hold text, empty when there is none.
    query->addBindValue(name.isNull() ? QString(QLatin1String("")) : name);
    query->addBindValue(path.isNull() ? QString(QLatin1String("")) : path);
    // Stored as text without a zone, such as 2024-03-05 14:07:09.
    query->addBindValue(creationTime.isValid() ? creationTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                               : QString(QLatin1String("")));
    query->addBindValue(received ? 1 : 0);
    return query->exec();
}

bool MediaIdPathDBUtil::isIdExists(qint64 id) {
    if (!query)
        return false;
    if (!lookup) {
        auto prepared = std::make_unique<QSqlQuery>(db);
        if (!prepared->prepare(QStringLiteral("SELECT id FROM media_id_path WHERE id = ?")))
            return false;
        // Kept only once prepare succeeded, so a failure is tried again on the next call.
        lookup = std::move(prepared);
    }
    lookup->bindValue(0, QVariant::fromValue<qint64>(id));
    const bool found = lookup->exec() && lookup->next();
    // Ends the result set, so the statement can take the next id and holds no read on the
    // database.
    lookup->finish();
    return found;
}

QString MediaIdPathDBUtil::databasePath() {
    const QString dir = Config::instance()->snapshot().configDir;
    if (dir.isEmpty())
        return QString();
    return dir + QStringLiteral("/media_id_path_list.db");
}
