#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <vector>

class Message;
struct MessageRecord;
class QSqlQuery;
class QWidget;

// The chat history of the main window: one SQLite file in the settings folder,
// texts stored encrypted under the storage key, deletes only marked. Used on
// the GUI thread only.
class MessageDB {
public:
    static MessageDB &instance();

    MessageDB();
    // Opens (or creates) the store in an explicit file; tests use their own.
    explicit MessageDB(const QString &databaseFile,
                       const QString &connectionName = QStringLiteral("message"));
    ~MessageDB();

    MessageDB(const MessageDB &) = delete;
    MessageDB &operator=(const MessageDB &) = delete;

    bool isOpen() const { return db.isOpen(); }

    void addMessage(Message *message);
    // Inserts the records in one transaction, in order; a record refused (a
    // second one with the same id) leaves the others in.
    void addRecords(const std::vector<MessageRecord> &records);
    // The storage row of the record with that id (the first, should two
    // share it), or -1.
    qint64 rowIdOf(const QString &id);
    void updateMessage(Message *message);
    void deleteMessage(const QString &id);
    void deleteAllMessage();
    // Marks deleted the text records (or the file records) whose storage rows
    // lie in [fromRow, beforeRow).
    void deleteBetween(qint64 fromRow, qint64 beforeRow, bool files);

    // One history page by count arithmetic: page 0 the newest (possibly short)
    // page, oldest first, items owned by the caller.
    std::vector<Message *> queryList(int pageSize, int page, QWidget *parent);

    // A history page anchored on the oldest row already shown, so that rows
    // added or deleted since the last page never shift what comes next.
    // beforeRow < 0 asks for the newest page, which holds the remainder of
    // count / pageSize rows (a full page when there is no remainder).
    // oldestRow receives the anchor for the next older page (unchanged when the
    // page is empty).
    std::vector<Message *> queryPageBefore(int pageSize, qint64 beforeRow, QWidget *parent,
                                           qint64 &oldestRow);

    // Where the store of this installation lives.
    static QString defaultDatabaseFile();

    static constexpr int storeVersion = 2;

private:
    void open(const QString &databaseFile, const QString &connectionName);
    // Binds and runs the prepared insert for one record.
    void insertRecord(const MessageRecord &record);
    std::vector<Message *> buildItems(QSqlQuery &rows, QWidget *parent, qint64 *oldestRow);
    int liveCount();

    QSqlDatabase db;
    std::unique_ptr<QSqlQuery> query;
    QString connection;
    bool ownsConnection = false;
};
