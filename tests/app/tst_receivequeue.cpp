// Received texts waiting per peer: handed out in turns, each peer's in order.
#include <QTest>

#include "app/receivequeue.h"

// Arrivals are pushed under a peer name and taken until the queue is empty, and the order of the
// taken texts is compared with the expected one. One test runs over a table of arrival orders; the
// other mixes pushes and takes, to show where a peer rejoins the turns.
class TestReceiveQueue : public QObject {
    Q_OBJECT

private slots:
    void turnsBetweenPeers_data() {
        QTest::addColumn<QStringList>("arrivals"); // "peer:text"
        QTest::addColumn<QStringList>("taken");
        QTest::newRow("one peer keeps its order")
            << QStringList{"a:1", "a:2", "a:3"} << QStringList{"1", "2", "3"};
        QTest::newRow("a flood does not hold back another peer")
            << QStringList{"a:1", "a:2", "a:3", "a:4", "b:x"} << QStringList{"1", "x", "2", "3", "4"};
        // After 1 and x each peer has had a turn, so c's only text goes before the second texts of
        // a and b.
        QTest::newRow("peers alternate, each in order")
            << QStringList{"a:1", "b:x", "a:2", "b:y", "c:z"} << QStringList{"1", "x", "z", "2", "y"};
    }

    void turnsBetweenPeers() {
        QFETCH(QStringList, arrivals);
        QFETCH(QStringList, taken);
        ReceiveQueue queue;
        for (const QString &arrival : arrivals) {
            const QStringList parts = arrival.split(':');
            // The part before the colon is the queue key, and the text serves as the record's
            // first argument too.
            queue.push(parts[0], MessageRecord::text(parts[1], parts[1], parts[0], 1, true));
        }
        QCOMPARE(queue.size(), static_cast<std::size_t>(arrivals.size()));
        QStringList out;
        while (!queue.empty())
            out << queue.take().message;
        QCOMPARE(out, taken);
    }

    void peerThatEmptiedComesBackLast() {
        ReceiveQueue queue;
        queue.push("a", MessageRecord::text("1", "1", "a", 1, true));
        queue.push("b", MessageRecord::text("x", "x", "b", 1, true));
        QCOMPARE(queue.take().message, QStringLiteral("1"));
        // a has nothing left: its next text waits for b's turn.
        queue.push("a", MessageRecord::text("2", "2", "a", 1, true));
        // b still holds x and so keeps its one place in the turns: y comes out only after a's 2.
        queue.push("b", MessageRecord::text("y", "y", "b", 1, true));
        QCOMPARE(queue.take().message, QStringLiteral("x"));
        QCOMPARE(queue.take().message, QStringLiteral("2"));
        QCOMPARE(queue.take().message, QStringLiteral("y"));
        QVERIFY(queue.empty());
    }
};

QTEST_MAIN(TestReceiveQueue)
#include "tst_receivequeue.moc"
