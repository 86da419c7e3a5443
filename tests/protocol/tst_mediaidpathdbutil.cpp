// The received-media index: records, duplicates, an index that cannot open,
// and access from several threads at once (one connection name for all).
#include <QDateTime>
#include <QFile>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

#include "core/config.h"
#include "protocol/mediaidpathdbutil.h"

// Checks the received-media index through short-lived access objects, each gone at the end of its
// statement, so what one call stores must be found by the next through the database file in the
// configured folder. Qt runs init() ahead of each test, which swaps in an empty folder and lets
// tests reuse small ids. One test reads the table over its own connection to check the raw
// columns, and the last runs adds and lookups from eight threads.
class MediaIdPathDBUtilTest : public QObject {
    Q_OBJECT

private:
    void useFolder(const QString &folder) {
        // The lock covers just this assignment and is released before a test builds an access
        // object.
        QMutexLocker lock(&Config::instance()->mutex);
        Config::instance()->configDir = folder;
    }
    // Replacing the pointer in init() destroys the previous QTemporaryDir, which deletes the last
    // test's folder and database.
    std::unique_ptr<QTemporaryDir> home;

private slots:
    void init() {
        home = std::make_unique<QTemporaryDir>();
        useFolder(home->path());
    }

    void addAndFind() {
        // The folder holds no database yet, and the lookup must answer false.
        QVERIFY(!MediaIdPathDBUtil().isIdExists(5));
        QVERIFY(MediaIdPathDBUtil().addMediaIdPath(5, QStringLiteral("a.jpg"), QString(), QDateTime(), true));
        QVERIFY(MediaIdPathDBUtil().isIdExists(5));
        QVERIFY(!MediaIdPathDBUtil().isIdExists(6));
        // This id is 2^53 + 1, which a double cannot hold: it would round to 9007199254740992. The
        // two lookups below differ by one, so an id that passed through a double would be found
        // under both.
        QVERIFY(MediaIdPathDBUtil().addMediaIdPath(Q_INT64_C(9007199254740993), QStringLiteral("big"),
                                                   QString(), QDateTime(), true));
        QVERIFY(MediaIdPathDBUtil().isIdExists(Q_INT64_C(9007199254740993)));
        QVERIFY(!MediaIdPathDBUtil().isIdExists(Q_INT64_C(9007199254740992)));
        QVERIFY(QFile::exists(home->filePath("media_id_path_list.db")));
    }

    void rowAsWritten() {
        // Single-digit month, hour, minute and second show that the stored text is zero-padded,
        // and day 31 cannot be mistaken for a month.
        const QDateTime when(QDate(2026, 1, 31), QTime(8, 5, 9));
        QVERIFY(MediaIdPathDBUtil().addMediaIdPath(7, QStringLiteral("名字.jpg"), QStringLiteral("/p"), when,
                                                   true));
        QVERIFY(MediaIdPathDBUtil().addMediaIdPath(8, QStringLiteral("n"), QString(), QDateTime(), false));
        {
            // The inner block ends the query and the connection object before removeDatabase(),
            // since Qt warns about a connection that is still in use when it is removed.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
            db.setDatabaseName(home->filePath("media_id_path_list.db"));
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(
                QStringLiteral("SELECT id, name, path, creation_time, is_received FROM media_id_path "
                               "ORDER BY id")));
            QVERIFY(query.next());
            QCOMPARE(query.value(1).toString(), QStringLiteral("名字.jpg"));
            QCOMPARE(query.value(2).toString(), QStringLiteral("/p"));
            QCOMPARE(query.value(3).toString(), QStringLiteral("2026-01-31 08:05:09"));
            QCOMPARE(query.value(4).toInt(), 1);
            QVERIFY(query.next());
            // A NULL also reads as an empty string here, so this check cannot tell the two apart.
            // The count below can, because NULL = '' is not true in SQL.
            QCOMPARE(query.value(3).toString(), QString());
            QCOMPARE(query.value(4).toInt(), 0);
            // A received item has no path and the receiver passes no time: empty
            // text in both columns, not NULL.
            QVERIFY(query.exec(QStringLiteral("SELECT count(*) FROM media_id_path WHERE id = 8 AND path = '' "
                                              "AND creation_time = ''")));
            QVERIFY(query.next());
            QCOMPARE(query.value(0).toInt(), 1);
        }
        QSqlDatabase::removeDatabase(QStringLiteral("check"));
    }

    void sameIdTwiceKeepsOne() {
        QVERIFY(MediaIdPathDBUtil().addMediaIdPath(1, QStringLiteral("a"), QString(), QDateTime(), true));
        // Only the name differs, so the refusal comes from the id.
        QVERIFY(!MediaIdPathDBUtil().addMediaIdPath(1, QStringLiteral("b"), QString(), QDateTime(), true));
        QVERIFY(MediaIdPathDBUtil().isIdExists(1));
    }

    void indexThatCannotOpen() {
        // Neither level of this path exists, and SQLite creates a missing file but not missing
        // folders.
        useFolder(home->filePath("missing/folder"));
        QVERIFY(!MediaIdPathDBUtil().addMediaIdPath(3, QStringLiteral("a"), QString(), QDateTime(), true));
        QVERIFY(!MediaIdPathDBUtil().isIdExists(3));
        useFolder(QString());
        QVERIFY(!MediaIdPathDBUtil().isIdExists(3));
    }

    void manyThreadsAtOnce() {
        // Workers count failures here because QVERIFY in a lambda would only leave that lambda.
        // The total is checked after all threads are joined.
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([t, &wrong] {
                for (int i = 0; i < 25; ++i) {
                    // Thread 3 uses ids 3000 to 3024 and probes 3500 to 3524, which no thread
                    // adds, so the second lookup must fail whatever the others are doing.
                    const qint64 id = t * 1000 + i;
                    if (!MediaIdPathDBUtil().addMediaIdPath(id, QStringLiteral("x"), QString(), QDateTime(),
                                                            true))
                        ++wrong;
                    // One access object at a time per thread: each holds the index's lock.
                    const bool found = MediaIdPathDBUtil().isIdExists(id);
                    const bool other = MediaIdPathDBUtil().isIdExists(id + 500);
                    if (!found || other)
                        ++wrong;
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        QCOMPARE(wrong.load(), 0);
    }
};

QTEST_GUILESS_MAIN(MediaIdPathDBUtilTest)
#include "tst_mediaidpathdbutil.moc"
