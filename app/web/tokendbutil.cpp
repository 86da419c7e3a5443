#include "app/web/tokendbutil.h"

#include "buildvalues.h"
#include "core/config.h"
#include "core/privatefolder.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>
#include <QtDebug>

#include <atomic>

namespace {

const QString ownerConnection = QStringLiteral("token_list_new");

// Incremented before use, so the first store is generation 1 and a fresh thread record with 0
// matches no store.
std::atomic<quint64> generations{0};
std::atomic<quint64> threadNumbers{0};

std::mutex &instanceMutex() {
    static std::mutex mutex;
    return mutex;
}

// Held by instanceMutex; reset by shutdown() rather than at static destruction,
// when the SQL driver may be gone with the application object.
std::unique_ptr<TokenDBUtil> &store() {
    static std::unique_ptr<TokenDBUtil> one;
    return one;
}

// The connection this thread opened for a store generation. A thread that
// ends takes its connection with it.
struct ThreadConnection {
    quint64 generation = 0;
    bool owner = false;
    QString name;
    // The owner's name stays empty, so the main connection is left to the store's destructor and
    // is not removed when the owner thread ends.
    ~ThreadConnection() {
        if (!name.isEmpty())
            QSqlDatabase::removeDatabase(name);
    }
};
thread_local ThreadConnection threadConnection;

QString databaseName() {
    return Config::instance()->snapshot().configDir + QStringLiteral("/token_list_new.db");
}

QSqlDatabase addConnection(const QString &name) {
    const QString file = databaseName();
    PrivateFolder::prepareDatabase(file);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(file);
    db.setUserName(QString::fromUtf8(BuildValues::dbUser));
    db.setPassword(QString::fromUtf8(BuildValues::dbPassword));
    return db;
}

} // namespace

// The lock covers creation only. The returned reference is used after it is released, so no thread
// may still be working with the store when shutdown() runs.
TokenDBUtil &TokenDBUtil::instance() {
    std::lock_guard<std::mutex> lock(instanceMutex());
    std::unique_ptr<TokenDBUtil> &one = store();
    if (!one)
        one.reset(new TokenDBUtil());
    return *one;
}

void TokenDBUtil::shutdown() {
    std::lock_guard<std::mutex> lock(instanceMutex());
    store().reset();
}

TokenDBUtil::TokenDBUtil() : ownerThread(QThread::currentThread()), generation(++generations) {
    threadConnection.generation = generation;
    threadConnection.owner = true;
    threadConnection.name.clear();
    // The false argument fetches a registered connection without opening it, leaving open() below
    // as the one place that decides. If that fails, the store still exists but without a query,
    // and later lookups fail at prepare() and answer as not found.
    db = QSqlDatabase::contains(ownerConnection) ? QSqlDatabase::database(ownerConnection, false)
                                                 : addConnection(ownerConnection);
    if (db.open()) {
        query = std::make_unique<QSqlQuery>(db);
        createTable();
    }
}

// Order matters: the query, then the open database, then the last handle must go before
// removeDatabase(), as Qt complains about a connection still in use and leaves surviving queries
// unusable.
TokenDBUtil::~TokenDBUtil() {
    query.reset();
    if (db.isOpen())
        db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(ownerConnection);
    for (const QString &name : threadConnections)
        QSqlDatabase::removeDatabase(name);
    // The calling thread's own entry must not remove it again later.
    if (threadConnection.generation == generation) {
        // Only the calling thread's record can be reached from here. Those of other threads keep
        // the old generation number, which the next store recognises as outdated.
        threadConnection.name.clear();
        threadConnection.owner = false;
    }
}

QSqlDatabase TokenDBUtil::getThreadLocalDb() {
    // A QThread address can be reused after its thread has ended, so the pointer alone is not
    // enough; the thread-local owner flag belongs to the actual thread.
    if (threadConnection.generation == generation && threadConnection.owner &&
        QThread::currentThread() == ownerThread)
        return db;
    return threadDb();
}

// Appends to threadConnections without locking, so callers must already hold the mutex, as the
// query and insert methods do. Locking it here again would deadlock, since std::mutex is not
// recursive.
QSqlDatabase TokenDBUtil::threadDb() {
    if (threadConnection.generation != generation || threadConnection.name.isEmpty()) {
        // A connection of an earlier store went with it.
        threadConnection.generation = generation;
        threadConnection.owner = false;
        // Numbers are not reused, even across stores. A thread ending late therefore removes at
        // most its own old name, not a newer thread's connection.
        threadConnection.name = QStringLiteral("token_list_thread_") + QString::number(++threadNumbers);
        threadConnections.append(threadConnection.name);
        QSqlDatabase added = addConnection(threadConnection.name);
        added.open();
        return added;
    }
    QSqlDatabase existing = QSqlDatabase::database(threadConnection.name, false);
    if (!existing.isOpen())
        existing.open();
    return existing;
}

bool TokenDBUtil::createTable() {
    if (!query)
        return false;
    if (!query->exec(QStringLiteral("CREATE TABLE IF NOT EXISTS token (id VARCHAR(32) PRIMARY KEY, ip "
                                    "VARCHAR(16), custom INTEGER, isdel INTEGER)"))) {
        qCritical() << "Failed to create table:" << query->lastError().text();
        return false;
    }
    return true;
}

QString TokenDBUtil::queryToken(const QString &token) {
    std::lock_guard<std::mutex> lock(mutex);
    QSqlQuery q(getThreadLocalDb());
    if (!q.prepare(QStringLiteral("SELECT id FROM token WHERE id = :token AND isdel = 0")))
        return QString();
    // A null QString would be bound as SQL NULL, and a comparison with NULL matches no row; an
    // empty text keeps it an ordinary comparison.
    q.bindValue(QStringLiteral(":token"), token.isNull() ? QString(QLatin1String("")) : token);
    if (q.exec() && q.next())
        return q.value(0).toString();
    return QString();
}

Token TokenDBUtil::queryCustomIp(const QString &ip) {
    std::lock_guard<std::mutex> lock(mutex);
    QSqlQuery q(getThreadLocalDb());
    if (!q.prepare(QStringLiteral(
            "SELECT id, ip, custom FROM token WHERE ip = :customIp AND custom = 1 AND isdel = 0")))
        return Token(true);
    q.bindValue(QStringLiteral(":customIp"), ip.isNull() ? QString(QLatin1String("")) : ip);
    if (!q.exec() || !q.next())
        return Token(true);
    Token row;
    row.setToken(q.value(0).toString());
    row.setIp(q.value(1).toString());
    row.setCustom(q.value(2).toInt() == 1);
    return row;
}

// The id is the primary key, so adding one that exists fails, is logged and returns false; the
// existing row stays as it was.
bool TokenDBUtil::addToken(const QString &id, bool custom, const QString &ip) {
    std::lock_guard<std::mutex> lock(mutex);
    QSqlQuery q(getThreadLocalDb());
    const bool ok = q.prepare(QStringLiteral(
                        "INSERT INTO token (id, custom, ip, isdel) VALUES (:id, :custom, :ip, 0)")) &&
                    [&] {
                        q.bindValue(QStringLiteral(":id"), id);
                        q.bindValue(QStringLiteral(":custom"), custom ? 1 : 0);
                        q.bindValue(QStringLiteral(":ip"), ip);
                        return q.exec();
                    }();
    if (!ok)
        qCritical() << "Failed to add token:" << id << q.lastError().text();
    return ok;
}
