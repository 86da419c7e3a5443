#pragma once

#include "app/web/token.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

class QSqlQuery;
class QThread;

// The approved browser tokens, in "token_list_new.db" of the settings folder.
// Every operation holds one mutex; each thread works on a connection of its
// own ("token_list_new" for the thread that built the store, else
// "token_list_thread_" + a number of that thread). Rows are never removed.
class TokenDBUtil {
public:
    static TokenDBUtil &instance();
    // Closes every connection of the store. Called once the workers have
    // joined and while the application object still lives; a later instance()
    // opens the same file afresh.
    static void shutdown();

    ~TokenDBUtil();
    TokenDBUtil(const TokenDBUtil &) = delete;
    TokenDBUtil &operator=(const TokenDBUtil &) = delete;

    QSqlDatabase getThreadLocalDb();
    // The id of the stored token, or a null text.
    QString queryToken(const QString &token);
    // The per-address row of ip, or Token(true).
    Token queryCustomIp(const QString &ip);
    bool addToken(const QString &id, bool custom, const QString &ip);
    bool createTable();

private:
    TokenDBUtil();
    QSqlDatabase threadDb();

    QSqlDatabase db;
    std::unique_ptr<QSqlQuery> query;
    std::mutex mutex;
    QThread *ownerThread;
    // Tells this store's connections from those of an earlier one.
    const quint64 generation;
    // Connections opened by other threads, removed by the destructor.
    QStringList threadConnections;
};
