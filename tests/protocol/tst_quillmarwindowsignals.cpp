// The window-signal contract: the accessor, the registered argument types and
// queued delivery from worker threads.
#include <QMetaType>
#include <QSignalSpy>
#include <QTest>

#include <thread>

#include "protocol/quillmarwindowsignals.h"

// Checks that window signals emitted on a worker thread arrive intact on the thread of the test.
// The slots run in the order declared and depend on it: the first creates the window that the
// later ones fetch through getInstance(). The window is a child of the test object, so it outlives
// the slot that made it.
class TestQuillmarWindowSignals : public QObject {
    Q_OBJECT

private slots:
    void instanceSetByConstructor();
    void typesRegistered_data();
    void typesRegistered();
    void queuedFromWorker();
};

void TestQuillmarWindowSignals::instanceSetByConstructor() {
    // Holds only while no window has been constructed in this process, so this slot must stay
    // first.
    QCOMPARE(QuillmarWindowSignals::getInstance(), nullptr);
    auto *window = new QuillmarWindowSignals(this);
    QCOMPARE(QuillmarWindowSignals::getInstance(), window);
}

void TestQuillmarWindowSignals::typesRegistered_data() {
    QTest::addColumn<QByteArray>("name");
    // QMetaType looks types up by their exact text, so an alias such as mlong or string needs an
    // entry under its own spelling.
    for (const char *name : {"LFile*", "LFile", "mlong", "Device", "std::map<std::string,Device>",
                             "std::string", "string", "AcceptFiles*", "AcceptFiles"})
        QTest::newRow(name) << QByteArray(name);
}

void TestQuillmarWindowSignals::typesRegistered() {
    QFETCH(QByteArray, name);
    QVERIFY(QuillmarWindowSignals::getInstance() != nullptr);
    QVERIFY2(QMetaType::fromName(name).isValid(), name.constData());
}

void TestQuillmarWindowSignals::queuedFromWorker() {
    QuillmarWindowSignals *const window = QuillmarWindowSignals::getInstance();
    QVERIFY(window != nullptr);
    Qt::HANDLE receivedOn = nullptr;
    Device got;
    QString text;
    qint64 size = 0;
    // With this as context the default connection type compares threads at each emit, and queues
    // the call when the emitter runs elsewhere. The lambdas write to locals by reference, so
    // delivery has to happen before this function returns.
    connect(window, &QuillmarWindowSignals::sigNewMessage, this, [&](Device device, QString message, bool) {
        receivedOn = QThread::currentThreadId();
        got = device;
        text = message;
    });
    connect(window, &QuillmarWindowSignals::sigRecviceFile, this,
            [&](LFile *, QString, QString, QString, mlong fileSize, bool, bool, bool) { size = fileSize; });
    std::thread worker([window] {
        // This device is gone when the worker ends, so the name checked later comes from a copy
        // held in the queued call.
        Device device;
        device.setDevName(QStringLiteral("peer"));
        emit window->sigNewMessage(device, QStringLiteral("hi"), true);
        // The size is 21474836480, whose low 32 bits are all zero. Cut to 32 bits it would arrive
        // as 0, the starting value, and the wait below would time out.
        emit window->sigRecviceFile(nullptr, QStringLiteral("u"), QStringLiteral("f"), QStringLiteral("n"),
                                    mlong(5) << 32, true, true, false);
    });
    worker.join();
    // Nothing ran on the worker: both calls wait in the GUI thread's queue.
    QCOMPARE(receivedOn, nullptr);
    // Runs the event loop until the size arrives. Calls queued for one receiver keep their order,
    // so the message lambda has run by then too.
    QTRY_COMPARE(size, mlong(5) << 32);
    QCOMPARE(receivedOn, QThread::currentThreadId());
    QCOMPARE(got.getDevName(), QStringLiteral("peer"));
    QCOMPARE(text, QStringLiteral("hi"));
}

QTEST_GUILESS_MAIN(TestQuillmarWindowSignals)
#include "tst_quillmarwindowsignals.moc"
