#include "app/messagedb.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <limits>
#include <mutex>

#include "app/message.h"
#include "app/messagefile.h"
#include "app/messagerecord.h"
#include "buildvalues.h"
#include "core/config.h"
#include "core/mutils.h"
#include "core/privatefolder.h"
#include "core/stringlockmanager.h"
#include "core/timetools.h"

namespace {
constexpr int textRecord = 1;
constexpr int fileRecord = 2;
constexpr int deletedMark = -1;

// The id is a text key, so SQLite keeps a separate rowid beside it, which the paging relies on; a
// VACUUM may renumber it. The insert names no columns and buildItems reads by position, so a
// column added or moved here must be changed in both.
const char *const createTable =
    "create table if not exists message(id VARCHAR(32) primary key,messageType INTEGER,message text,"
    "deviceName text,dataVersion INTEGER,toUser text,isLeft INTEGER,isfile INTEGER,devMode INTEGER,"
    "filepath text,completed INTEGER,recviced INTEGER,isVideo INTEGER,videoTime VARCHAR(19),"
    "fileSize INTEGER,fileSizeStr text,createTime varchar,timeStamp INTEGER,isdel INTEGER)";

// Matches the exact class, which is what makes the static_cast in updateMessage valid.
bool isFileItem(const Message *message) {
    return message->metaObject() == &MessageFile::staticMetaObject;
}

QString storageKey() {
    return QString::fromUtf8(BuildValues::storageKey);
}
} // namespace

MessageDB &MessageDB::instance() {
    static MessageDB store;
    return store;
}

QString MessageDB::defaultDatabaseFile() {
    // With storeVersion 2 the name is message_v2.db. Raising the number opens another file and
    // leaves the earlier rows behind.
    return Config::instance()->configDir + QStringLiteral("/message_v") + QString::number(storeVersion) +
           QStringLiteral(".db");
}

MessageDB::MessageDB() {
    open(defaultDatabaseFile(), QStringLiteral("message"));
}

MessageDB::MessageDB(const QString &databaseFile, const QString &connectionName) {
    open(databaseFile, connectionName);
}

void MessageDB::open(const QString &databaseFile, const QString &connectionName) {
    connection = connectionName;
    if (QSqlDatabase::contains(connectionName)) {
        db = QSqlDatabase::database(connectionName, false);
    } else {
        ownsConnection = true;
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        db.setDatabaseName(databaseFile);
        db.setUserName(QString::fromUtf8(BuildValues::dbUser));
        db.setPassword(QString::fromUtf8(BuildValues::dbPassword));
        PrivateFolder::prepareDatabase(databaseFile);
    }
    if (!db.isOpen() && !db.open()) {
        return;
    }
    query = std::make_unique<QSqlQuery>(db);
    // Write-ahead log with normal syncing: a commit no longer waits for the
    // disk, an application crash loses nothing committed, and a power loss
    // can only undo the newest commits, never damage the file. Where the file
    // system cannot keep a log the store stays in its rollback journal.
    if (query->exec(QStringLiteral("PRAGMA journal_mode=WAL")) && query->next() &&
        query->value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0) {
        query->exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    }
    query->exec(QString::fromLatin1(createTable));
}

MessageDB::~MessageDB() {
    // The order matters: the query must be gone before its connection closes, and db must let go
    // of its handle before removeDatabase, which otherwise finds the connection still in use.
    query.reset();
    if (db.isOpen()) {
        db.close();
    }
    if (ownsConnection) {
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connection);
    }
}

void MessageDB::addMessage(Message *message) {
    if (message == nullptr) {
        return;
    }
    addRecords({MessageRecord::of(*message)});
}

void MessageDB::addRecords(const std::vector<MessageRecord> &records) {
    if (!db.isOpen() || records.empty()) {
        return;
    }
    // Inserts that take this named lock wait for each other. For a single record the size test
    // below skips transaction(), and SQLite commits that insert by itself.
    std::lock_guard<std::mutex> lock(StringLockManager::getStringLock(LockNames::addMessage));
    // One transaction for the whole batch: one commit instead of one per record.
    const bool batch = records.size() > 1 && db.transaction();
    // Prepared once, then bound and run again for each record.
    if (query->prepare(QStringLiteral(
            "INSERT INTO message VALUES(:uuid,:messageType,:message,:devName,:dataVersion,:toUser,:isLeft,"
            ":isFile,:devMode,:filePath,:completed,:recviced,:isVideo,:videoTime,:fileSize,:fileSizeStr,"
            ":createTime,:timeStamp,:isdel)"))) {
        for (const MessageRecord &record : records) {
            insertRecord(record);
        }
    }
    // A failed commit can leave the transaction open; the rollback ends it, at the price of the
    // whole batch.
    if (batch && !db.commit()) {
        db.rollback();
    }
}

void MessageDB::insertRecord(const MessageRecord &record) {
    const bool file = record.file;
    query->bindValue(QStringLiteral(":uuid"), record.uuid);
    query->bindValue(QStringLiteral(":messageType"), file ? fileRecord : textRecord);
    // Only texts are encrypted. A file item's name is stored as it is, and buildItems decrypts
    // text rows alone.
    if (file) {
        query->bindValue(QStringLiteral(":message"), record.message);
    } else {
        query->bindValue(QStringLiteral(":message"), mUtils::encMessage(record.message, storageKey()));
    }
    query->bindValue(QStringLiteral(":devName"), record.deviceName);
    query->bindValue(QStringLiteral(":dataVersion"), record.dataVersion);
    query->bindValue(QStringLiteral(":toUser"), QString(""));
    query->bindValue(QStringLiteral(":isLeft"), record.isLeft ? 1 : 0);
    query->bindValue(QStringLiteral(":isFile"), file ? 1 : 0);
    query->bindValue(QStringLiteral(":devMode"), record.devMode);
    query->bindValue(QStringLiteral(":filePath"), file ? record.filePath : QString(""));
    query->bindValue(QStringLiteral(":completed"), file && record.completed ? 1 : 0);
    query->bindValue(QStringLiteral(":recviced"), file && record.recviced ? 1 : 0);
    query->bindValue(QStringLiteral(":isVideo"), 0);
    query->bindValue(QStringLiteral(":videoTime"), QString(""));
    query->bindValue(QStringLiteral(":fileSize"), file ? record.fileSize : qint64(0));
    query->bindValue(QStringLiteral(":fileSizeStr"), file ? record.fileSizeStr : QString(""));
    // Both times are those of the insertion, not of the record, and updateMessage leaves them
    // alone.
    query->bindValue(QStringLiteral(":createTime"), QString::fromStdString(TimeTools::getFormatTime()));
    query->bindValue(QStringLiteral(":timeStamp"), TimeTools::getCurrentTime());
    query->bindValue(QStringLiteral(":isdel"), 0);
    // A second record with the same id is refused by the key; nothing to
    // report, and the rest of a batch still goes in.
    query->exec();
}

// Ignores isdel, so a message marked deleted is still found. The -1 covers a closed store, a
// failed statement and an unknown id alike.
qint64 MessageDB::rowIdOf(const QString &id) {
    if (!db.isOpen()) {
        return -1;
    }
    if (!query->prepare(QStringLiteral("select rowid from message where id = :id"))) {
        return -1;
    }
    query->bindValue(QStringLiteral(":id"), id);
    if (!query->exec() || !query->next()) {
        return -1;
    }
    return query->value(0).toLongLong();
}

void MessageDB::updateMessage(Message *message) {
    if (!db.isOpen() || message == nullptr || !isFileItem(message)) {
        return;
    }
    const auto *fileItem = static_cast<const MessageFile *>(message);
    // Writes the widget's present state over the row and sets isdel to 0, so the row counts as
    // live afterwards. An id that is not stored matches nothing, and no row is added.
    if (!query->prepare(QStringLiteral(
            "UPDATE message SET message=:message, messageType=:messageType, deviceName=:deviceName, "
            "dataVersion=:dataVersion, toUser=:toUser, isLeft=:isLeft, isfile=:isfile, devMode=:devMode, "
            "filePath=:filePath, completed=:completed, recviced=:recviced, fileSize=:fileSize, "
            "fileSizeStr=:fileSizeStr, isVideo=:isVideo, isdel=:isdel WHERE id=:id"))) {
        return;
    }
    query->bindValue(QStringLiteral(":message"), fileItem->getMessage());
    query->bindValue(QStringLiteral(":messageType"), fileRecord);
    query->bindValue(QStringLiteral(":deviceName"), fileItem->getDeviceName());
    query->bindValue(QStringLiteral(":dataVersion"), fileItem->getDataVersion());
    query->bindValue(QStringLiteral(":toUser"), QString(""));
    query->bindValue(QStringLiteral(":isLeft"), fileItem->isLeft() ? 1 : 0);
    query->bindValue(QStringLiteral(":isfile"), 1);
    query->bindValue(QStringLiteral(":devMode"), fileItem->getDevMode());
    query->bindValue(QStringLiteral(":filePath"), fileItem->getFilePath());
    query->bindValue(QStringLiteral(":completed"), fileItem->isCompleted() ? 1 : 0);
    query->bindValue(QStringLiteral(":recviced"), fileItem->isRecviced() ? 1 : 0);
    query->bindValue(QStringLiteral(":fileSize"), fileItem->getFileSize());
    query->bindValue(QStringLiteral(":fileSizeStr"), fileItem->getFileSizeStr());
    query->bindValue(QStringLiteral(":isVideo"), 0);
    query->bindValue(QStringLiteral(":isdel"), 0);
    query->bindValue(QStringLiteral(":id"), fileItem->getUuid());
    query->exec();
}

void MessageDB::deleteMessage(const QString &id) {
    if (!db.isOpen()) {
        return;
    }
    if (query->prepare(QStringLiteral("update message set isdel = :isdel where id = :id"))) {
        query->bindValue(QStringLiteral(":isdel"), deletedMark);
        query->bindValue(QStringLiteral(":id"), id);
        query->exec();
    }
}

void MessageDB::deleteAllMessage() {
    if (!db.isOpen()) {
        return;
    }
    // The literal repeats deletedMark and has to change with it.
    query->exec(QStringLiteral("update message set isdel = -1"));
}

void MessageDB::deleteBetween(qint64 fromRow, qint64 beforeRow, bool files) {
    if (!db.isOpen()) {
        return;
    }
    // With fromRow 10 and beforeRow 13, rows 10, 11 and 12 are marked if they have the asked type.
    // An empty or reversed range marks nothing.
    if (query->prepare(QStringLiteral("update message set isdel = :isdel where rowid >= :from and "
                                      "rowid < :before and messageType = :type"))) {
        query->bindValue(QStringLiteral(":isdel"), deletedMark);
        query->bindValue(QStringLiteral(":from"), fromRow);
        query->bindValue(QStringLiteral(":before"), beforeRow);
        query->bindValue(QStringLiteral(":type"), files ? fileRecord : textRecord);
        query->exec();
    }
}

int MessageDB::liveCount() {
    // Uses query without a null test, so callers must check isOpen first. The -1 keeps a failed
    // statement apart from an empty history.
    if (!query->exec(QStringLiteral("SELECT COUNT(1) FROM message where isdel = false"))) {
        return -1;
    }
    return query->next() ? query->value(0).toInt() : 0;
}

std::vector<Message *> MessageDB::queryList(int pageSize, int page, QWidget *parent) {
    if (!db.isOpen() || pageSize <= 0 || page < 0) {
        return {};
    }
    const int count = liveCount();
    if (count < 0) {
        return {};
    }
    // Rounds up. With 23 live rows and pageSize 10 there are 3 pages: page 0 starts at offset 20
    // and holds 3 rows, page 2 starts at 0, and page 3 gives -10 and so an empty list. The cast
    // comes before the multiplication so that a large product cannot overflow int.
    const int pages = count / pageSize + (count % pageSize != 0 ? 1 : 0);
    const qint64 offset = static_cast<qint64>(pages - page - 1) * pageSize;
    if (offset < 0) {
        return {};
    }
    if (!query->prepare(QStringLiteral("select rowid, * from message where isdel = false order by rowid "
                                       "limit :pageSize offset :pageCount"))) {
        return {};
    }
    query->bindValue(QStringLiteral(":pageSize"), pageSize);
    query->bindValue(QStringLiteral(":pageCount"), offset);
    if (!query->exec()) {
        return {};
    }
    return buildItems(*query, parent, nullptr);
}

std::vector<Message *> MessageDB::queryPageBefore(int pageSize, qint64 beforeRow, QWidget *parent,
                                                  qint64 &oldestRow) {
    if (!db.isOpen() || pageSize <= 0) {
        return {};
    }
    int rows = pageSize;
    // Only the newest page needs the count. With rowids 1 to 23 all live and pageSize 10 it takes
    // 23 % 10 = 3 rows, 21 to 23; anchor 21 then gives 11 to 20, and anchor 11 gives 1 to 10.
    if (beforeRow < 0) {
        const int count = liveCount();
        if (count <= 0) {
            return {};
        }
        rows = count % pageSize != 0 ? count % pageSize : pageSize;
    }
    // Newest first to take the rows just above the anchor, then put in display order.
    if (!query->prepare(QStringLiteral("select * from (select rowid, * from message where isdel = false and "
                                       "rowid < :before order by rowid desc limit :rows) order by rowid"))) {
        return {};
    }
    query->bindValue(QStringLiteral(":before"),
                     beforeRow < 0 ? std::numeric_limits<qint64>::max() : beforeRow);
    query->bindValue(QStringLiteral(":rows"), rows);
    if (!query->exec()) {
        return {};
    }
    return buildItems(*query, parent, &oldestRow);
}

// Reads from the shared query, so nothing called in the loop may run another statement of this
// store.
std::vector<Message *> MessageDB::buildItems(QSqlQuery &rows, QWidget *parent, qint64 *oldestRow) {
    std::vector<Message *> items;
    bool first = true;
    // Columns: 0 rowid, then the table's 19 columns in order.
    while (rows.next()) {
        // Rows arrive in ascending order, so the first is the oldest. It sets the anchor even if
        // its type is neither of the two and yields no item.
        if (first && oldestRow != nullptr) {
            *oldestRow = rows.value(0).toLongLong();
        }
        first = false;
        const QString id = rows.value(1).toString();
        const int type = rows.value(2).toInt();
        const QString text = rows.value(3).toString();
        const QString deviceName = rows.value(4).toString();
        const bool isLeft = rows.value(7).toInt() != 0;
        const bool isFile = rows.value(8).toInt() != 0;
        const int devMode = rows.value(9).toInt();
        if (type == fileRecord) {
            auto *item = new MessageFile(text, deviceName, devMode, isLeft, isFile, parent);
            item->setFileSize(rows.value(15).toLongLong());
            item->setFileSizeStr(rows.value(16).toString());
            item->setFilePath(rows.value(10).toString());
            // setCompleted composes the status text at once and, for a left item, looks for the
            // file on disk, so the path must be set before it.
            item->setCompleted(rows.value(11).toInt() != 0);
            // The stored recviced value is not read: an item from the history counts as ended, so
            // no progress bar is painted for it.
            item->setRecviced(true);
            item->setUuid(id);
            items.push_back(item);
        } else if (type == textRecord) {
            auto *item =
                new Message(mUtils::decMessage(text, storageKey()), deviceName, devMode, isLeft, parent);
            item->setUuid(id);
            items.push_back(item);
        }
    }
    return items;
}
