// The message store against a real SQLite file.
#include <QApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

#include "app/message.h"
#include "app/messagedb.h"
#include "app/messagefile.h"
#include "app/messagerecord.h"
#include "buildvalues.h"
#include "core/config.h"
#include "core/mutils.h"

namespace {
using Items = std::vector<std::unique_ptr<Message>>;

// Takes ownership of the raw pointers a query returns. The items are also children of the widget
// passed to the query, so they must be released before that widget; deleting them first removes
// them from it.
Items own(const std::vector<Message *> &raw) {
    Items items;
    for (Message *m : raw)
        items.emplace_back(m);
    return items;
}

// Keeps the order of the items, so comparing two lists checks the sorting too.
QStringList texts(const Items &items) {
    QStringList out;
    for (const auto &m : items)
        out << m->getMessage();
    return out;
}

// Both ends are included: numbered(21, 25) gives five texts, m21 to m25, matching what addTexts
// stores. If from is greater than to, the list is empty.
QStringList numbered(int from, int to) {
    QStringList out;
    for (int i = from; i <= to; ++i)
        out << QStringLiteral("m%1").arg(i);
    return out;
}
} // namespace

// Each test opens its store on a new file and under its own connection name, so no rows carry over
// and Qt's connection names don't clash. Tests write through the store and read back through its
// queries; where the form on disk matters, they open the file again over a second connection.
// Items created here are only carriers of data: once stored, the record is independent of them.
class TestMessageDB : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    std::unique_ptr<QWidget> parent;
    int storeNumber = 0;

    // Steps the counter before use, so the first file is store1.db. raw() and the removeDatabase
    // calls use the current number, so they refer to the latest file handed out.
    QString freshFile() { return dir.filePath(QStringLiteral("store%1.db").arg(++storeNumber)); }

    // Opens the file a second time, without the store, to look at the raw rows.
    QSqlDatabase raw(const QString &file) {
        // Differs from the store's own connection name, as adding a connection under a name in use
        // would replace the earlier one.
        const QString name = QStringLiteral("raw%1").arg(storeNumber);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        db.open();
        // The caller has to close the connection and let go of the handle before removing it by
        // name, or Qt warns that it is still in use.
        return db;
    }

    // The item exists only for the length of the call, so the store must have taken what it needs
    // by the time addMessage returns.
    void addText(MessageDB &store, const QString &text, const QString &id) {
        Message item(text, QStringLiteral("peer"), 1, true, parent.get());
        item.setUuid(id);
        store.addMessage(&item);
    }

    // Text and id share the number, so m7 can be deleted as id7. Into an empty store starting at
    // 1, the row number is the same as well.
    void addTexts(MessageDB &store, int from, int to) {
        for (int i = from; i <= to; ++i)
            addText(store, QStringLiteral("m%1").arg(i), QStringLiteral("id%1").arg(i));
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        qputenv("HOME", dir.path().toUtf8());
        Config::instance()->init();
        parent = std::make_unique<QWidget>();
        parent->resize(600, 400);
    }

    void emptyStoreCreatesTableWithNineteenColumns() {
        const QString file = freshFile();
        {
            // Opening and querying are enough to create the table; nothing is written here. The
            // inner scope destroys the store before the file is looked at.
            MessageDB store(file, QStringLiteral("t1"));
            QVERIFY(store.isOpen());
            QVERIFY(own(store.queryList(10, 0, parent.get())).empty());
        }
        QVERIFY(QFile::exists(file));
        {
            QSqlDatabase db = raw(file);
            const QSqlRecord record = db.record(QStringLiteral("message"));
            QCOMPARE(record.count(), 19);
            const QStringList expected = {
                "id",       "messageType", "message",    "deviceName", "dataVersion", "toUser",  "isLeft",
                "isfile",   "devMode",     "filepath",   "completed",  "recviced",    "isVideo", "videoTime",
                "fileSize", "fileSizeStr", "createTime", "timeStamp",  "isdel"};
            // The position of each column is checked as well as its name.
            for (int i = 0; i < expected.size(); ++i)
                QCOMPARE(record.fieldName(i), expected.at(i));
            // Declared types as older stores have them, and the key.
            const QStringList types = {"VARCHAR(32)", "INTEGER", "text",    "text",        "INTEGER",
                                       "text",        "INTEGER", "INTEGER", "INTEGER",     "text",
                                       "INTEGER",     "INTEGER", "INTEGER", "VARCHAR(19)", "INTEGER",
                                       "text",        "varchar", "INTEGER", "INTEGER"};
            QSqlQuery info(db);
            QVERIFY(info.exec(QStringLiteral("PRAGMA table_info(message)")));
            int column = 0;
            while (info.next()) {
                // SQLite reports some declared types in upper case.
                QCOMPARE(info.value(2).toString().toLower(), types.value(column).toLower());
                QCOMPARE(info.value(5).toInt(), column == 0 ? 1 : 0);
                ++column;
            }
            // The loop alone would accept a table with too few columns, so the count is checked
            // too. A surplus column would already fail above, because value() gives an empty
            // string past the end of the list.
            QCOMPARE(column, 19);
            db.close();
        }
        // Done after the inner scope, when the handle and the query on this connection are gone.
        QSqlDatabase::removeDatabase(QStringLiteral("raw%1").arg(storeNumber));
    }

    void textIsStoredEncryptedAndLoadsBack() {
        const QString file = freshFile();
        // Mixes Chinese and ASCII, so multi-byte characters go through the encryption, while an
        // ASCII word is left that is easy to search for in the stored form.
        const QString secret = QStringLiteral("秘密 meeting at 10");
        {
            MessageDB store(file, QStringLiteral("t2"));
            addText(store, secret, QStringLiteral("abc"));
            const Items items = own(store.queryList(10, 0, parent.get()));
            QCOMPARE(items.size(), size_t(1));
            QCOMPARE(items[0]->getMessage(), secret);
            QCOMPARE(items[0]->getUuid(), QStringLiteral("abc"));
            QCOMPARE(items[0]->getDeviceName(), QStringLiteral("peer"));
            QCOMPARE(items[0]->getDevMode(), 1);
            QVERIFY(items[0]->isLeft());
        }
        {
            QSqlDatabase db = raw(file);
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("select message, messageType, isfile, isdel, length(createTime), "
                                          "timeStamp, typeof(message) from message")));
            QVERIFY(q.next());
            const QString stored = q.value(0).toString();
            QVERIFY(!stored.contains(QStringLiteral("meeting")));
            // Each group of 32 hex digits stands for 16 bytes, so the stored text is a whole
            // number of 16-byte blocks and never empty.
            QVERIFY(QRegularExpression(QStringLiteral("^([0-9a-f]{32})+$")).match(stored).hasMatch());
            // Decrypting outside the store shows which function and key the stored form belongs
            // to. Changing either would make existing records unreadable.
            QCOMPARE(mUtils::decMessage(stored, QString::fromUtf8(BuildValues::storageKey)), secret);
            QCOMPARE(q.value(1).toInt(), 1);
            QCOMPARE(q.value(2).toInt(), 0);
            QCOMPARE(q.value(3).toInt(), 0);
            QCOMPARE(q.value(4).toInt(), 19);
            // The time is kept in milliseconds; a value in seconds would be about a thousand times
            // smaller and fail this bound.
            QVERIFY(q.value(5).toLongLong() > 1600000000000LL);
            // The hex goes in as a byte string.
            QCOMPARE(q.value(6).toString(), QStringLiteral("blob"));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("raw%1").arg(storeNumber));
    }

    void fileItemUpdatedAtTheEndLoadsFinalState() {
        MessageDB store(freshFile(), QStringLiteral("t3"));
        const QString saved = dir.filePath(QStringLiteral("got.bin"));
        QFile out(saved);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("x");
        out.close();

        MessageFile running(QStringLiteral("got.bin"), QStringLiteral("phone"), 2, true, true, parent.get());
        running.setUuid(QStringLiteral("f1"));
        running.setFileSize(1536);
        running.setFileSizeStr(QStringLiteral("1.5KB"));
        // Stored while the transfer is still running, as an unfinished record without a path.
        store.addMessage(&running);

        running.setRecviced(true);
        running.setFilePath(saved);
        running.setCompleted(true);
        // Finds the record by the item's id and rewrites it, so the query below must return one
        // row and not two.
        store.updateMessage(&running);

        const Items items = own(store.queryList(10, 0, parent.get()));
        QCOMPARE(items.size(), size_t(1));
        // The cast succeeds only if the store rebuilt the row as a file item and not as a plain
        // text.
        auto *loaded = qobject_cast<MessageFile *>(items[0].get());
        QVERIFY(loaded);
        QCOMPARE(loaded->getFilePath(), saved);
        QCOMPARE(loaded->getFileSize(), qint64(1536));
        QCOMPARE(loaded->getFileSizeStr(), QStringLiteral("1.5KB"));
        QVERIFY(loaded->isCompleted());
        QVERIFY(loaded->isRecviced());
        QCOMPARE(loaded->getMessage(), QStringLiteral("got.bin"));
    }

    void unfinishedItemLoadsAsReceivedButFailed() {
        MessageDB store(freshFile(), QStringLiteral("t4"));
        MessageFile folder(QStringLiteral("photos"), QStringLiteral("me"), 2, false, false, parent.get());
        folder.setUuid(QStringLiteral("f2"));
        // Neither the received nor the completed flag was set on this item.
        store.addMessage(&folder);
        const Items items = own(store.queryList(10, 0, parent.get()));
        auto *loaded = qobject_cast<MessageFile *>(items.at(0).get());
        QVERIFY(loaded);
        // A transfer that was running when its record was last written is not running after a
        // reload. The item comes back as ended but not completed, so it shows as failed and not as
        // in progress.
        QVERIFY(loaded->isRecviced());
        QVERIFY(!loaded->isCompleted());
        QVERIFY(!loaded->isLeft());
        // Every file item is stored as a file.
        QVERIFY(loaded->isFile());
    }

    void updateDoesNotCreateMissingRecord() {
        MessageDB store(freshFile(), QStringLiteral("t5"));
        MessageFile ghost(QStringLiteral("g"), QStringLiteral("me"), 2, false, true, parent.get());
        ghost.setUuid(QStringLiteral("nobody"));
        // An update with an unknown id changes nothing, so a late update can't bring back a record
        // that isn't there.
        store.updateMessage(&ghost);
        QVERIFY(own(store.queryList(10, 0, parent.get())).empty());
    }

    // The id is the primary key, so the second insert is refused and the first text stays as it
    // was.
    void duplicateIdIsIgnored() {
        MessageDB store(freshFile(), QStringLiteral("t6"));
        addText(store, QStringLiteral("first"), QStringLiteral("same"));
        addText(store, QStringLiteral("second"), QStringLiteral("same"));
        QCOMPARE(texts(own(store.queryList(10, 0, parent.get()))), QStringList{"first"});
    }

    // Pages are counted from the newest, and rows within a page run from old to new. With 25 rows
    // and pages of ten, page 0 takes the remainder 25 % 10 = 5, so the older pages are full: m11
    // to m20, then m1 to m10. A page past the end is empty.
    void pagesByCount_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("newest page holds the remainder") << 0 << numbered(21, 25);
        QTest::newRow("second page") << 1 << numbered(11, 20);
        QTest::newRow("oldest page") << 2 << numbered(1, 10);
        QTest::newRow("beyond the last") << 3 << QStringList();
    }

    void pagesByCount() {
        QFETCH(int, page);
        QFETCH(QStringList, expected);
        MessageDB store(freshFile(), QStringLiteral("t7"));
        addTexts(store, 1, 25);
        QCOMPARE(texts(own(store.queryList(10, page, parent.get()))), expected);
    }

    void softDeleteKeepsRowsAndShiftsCountPages() {
        const QString file = freshFile();
        {
            MessageDB store(file, QStringLiteral("t8"));
            addTexts(store, 1, 25);
            // Deleted rows no longer count towards the pages: 24 % 10 = 4, so page 0 begins at m21
            // and ends at m24.
            store.deleteMessage(QStringLiteral("id25"));
            // 24 live rows: page 0 is now the last four.
            QCOMPARE(texts(own(store.queryList(10, 0, parent.get()))), numbered(21, 24));
            // An id with a quote in it must be handled as data. If it broke the statement, the row
            // would survive and show up in the next query.
            addText(store, QStringLiteral("quote"), QStringLiteral("a\"b"));
            store.deleteMessage(QStringLiteral("a\"b"));
            QCOMPARE(texts(own(store.queryList(10, 0, parent.get()))), numbered(21, 24));
            store.deleteAllMessage();
            QVERIFY(own(store.queryList(10, 0, parent.get())).empty());
        }
        QSqlDatabase db = raw(file);
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("select count(*), min(isdel), max(isdel) from message")));
        QVERIFY(q.next());
        // The 25 texts and the quoted one are still in the table. Minimum and maximum are both -1,
        // which means that every row carries the deletion mark.
        QCOMPARE(q.value(0).toInt(), 26);
        QCOMPARE(q.value(1).toInt(), -1);
        QCOMPARE(q.value(2).toInt(), -1);
        db.close();
        // This handle shares its scope with the removal, so it is emptied by hand first.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("raw%1").arg(storeNumber));
    }

    // Rows stored or deleted between two page loads must neither repeat a row
    // nor skip one: later pages are anchored on the oldest row shown.
    void anchoredPagingWithRowsAddedAndDeletedInBetween() {
        MessageDB store(freshFile(), QStringLiteral("t9"));
        addTexts(store, 1, 25);
        // Receives the position of the oldest row returned. Passing -1 as the start asks for the
        // newest page.
        qint64 anchor = -1;
        Items first = own(store.queryPageBefore(10, -1, parent.get(), anchor));
        QCOMPARE(texts(first), numbered(21, 25));

        addTexts(store, 26, 33); // arrive while the user reads
        store.deleteMessage(QStringLiteral("id23"));
        // The anchor is both the start of this page and the place where the next one is written.
        // Paging by count would repeat rows here: of the 32 live rows page 0 would hold m32 and
        // m33, and page 1 would be m21, m22 and m24 to m31, most of which are already shown.
        Items second = own(store.queryPageBefore(10, anchor, parent.get(), anchor));
        QCOMPARE(texts(second), numbered(11, 20));

        store.deleteMessage(QStringLiteral("id1"));
        Items third = own(store.queryPageBefore(10, anchor, parent.get(), anchor));
        // Only nine rows are left before the anchor, because m1 has been deleted; a short page is
        // returned as it is.
        QCOMPARE(texts(third), numbered(2, 10));

        const qint64 before = anchor;
        QVERIFY(own(store.queryPageBefore(10, anchor, parent.get(), anchor)).empty());
        // An empty page leaves the anchor alone, so asking again at the top of the history stays
        // at the same place.
        QCOMPARE(anchor, before);
    }

    void anchoredFirstPageIsFullWithoutRemainder() {
        MessageDB store(freshFile(), QStringLiteral("t10"));
        addTexts(store, 1, 20);
        qint64 anchor = -1;
        // 20 % 10 is 0, which must give a full page of ten and not an empty one.
        QCOMPARE(texts(own(store.queryPageBefore(10, -1, parent.get(), anchor))), numbered(11, 20));
    }

    void unopenableStoreDoesNothing() {
        // SQLite creates a missing file but not missing folders, so opening fails.
        MessageDB store(dir.filePath(QStringLiteral("missing/folder/x.db")), QStringLiteral("t11"));
        QVERIFY(!store.isOpen());
        // Each call must return quietly without a database, so the callers need no check of their
        // own.
        addText(store, QStringLiteral("lost"), QStringLiteral("x"));
        store.deleteAllMessage();
        QVERIFY(own(store.queryList(10, 0, parent.get())).empty());
        qint64 anchor = -1;
        QVERIFY(own(store.queryPageBefore(10, -1, parent.get(), anchor)).empty());
    }

    void batchKeepsItsOrderAndTheRestOfARefusedRecord() {
        const QString file = freshFile();
        MessageDB store(file, QStringLiteral("t12"));
        auto text = [](const QString &id, const QString &body) {
            return MessageRecord::text(id, body, QStringLiteral("peer"), 1, true);
        };
        // The third record repeats the first one's id: refused, the batch goes on.
        store.addRecords({text("b1", "one"), text("b2", "two"), text("b1", "again"), text("b3", "three")});
        QCOMPARE(texts(own(store.queryList(10, 0, parent.get()))),
                 (QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}));
        QCOMPARE(store.rowIdOf(QStringLiteral("b2")), qint64(2));
        // b3 gets row 3 and not 4, as the refused record used up no row number. An unknown id
        // gives -1.
        QCOMPARE(store.rowIdOf(QStringLiteral("b3")), qint64(3));
        QCOMPARE(store.rowIdOf(QStringLiteral("none")), qint64(-1));
        // A commit does not wait for the disk: the store keeps a write-ahead log.
        QSqlQuery mode(store.isOpen() ? QSqlDatabase::database(QStringLiteral("t12")) : QSqlDatabase());
        // Asked over the store's own connection, which is registered under the name given to its
        // constructor.
        QVERIFY(mode.exec(QStringLiteral("PRAGMA journal_mode")));
        QVERIFY(mode.next());
        QCOMPARE(mode.value(0).toString(), QStringLiteral("wal"));
    }

    void defaultFileIsInTheSettingsFolder() {
        // The path is built from Config's folder, so Config must be initialised before the default
        // store is opened.
        QCOMPARE(MessageDB::defaultDatabaseFile(),
                 Config::instance()->configDir + QStringLiteral("/message_v2.db"));
    }
};

QTEST_MAIN(TestMessageDB)
#include "tst_messagedb.moc"
