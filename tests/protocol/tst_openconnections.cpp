#include <QDir>
#include <QFile>
#include <QTest>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "protocol/openconnections.h"

namespace {

// Every descriptor of this process that refers to the same socket as fd.
QList<int> descriptorsOf(int fd) {
    const QString target = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd));
    QList<int> found;
    const QStringList entries =
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System);
    for (const QString &entry : entries) {
        if (QFile::symLinkTarget(QStringLiteral("/proc/self/fd/") + entry) == target)
            found.append(entry.toInt());
    }
    return found;
}

} // namespace

class TestOpenConnections : public QObject {
    Q_OBJECT

private slots:
    void ownDescriptorStaysInTheProgram();
};

// A watched socket must not reach a program started meanwhile (a file manager,
// gsettings): a copy there would keep the connection open after it is closed here.
void TestOpenConnections::ownDescriptorStaysInTheProgram() {
    int pair[2];
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    {
        OpenConnections connections;
        const int ticket = connections.add(pair[0]);
        QVERIFY(ticket >= 0);
        const QList<int> copies = descriptorsOf(pair[0]);
        QCOMPARE(copies.size(), 2);
        for (const int copy : copies)
            QVERIFY2(::fcntl(copy, F_GETFD) & FD_CLOEXEC, qPrintable(QString::number(copy)));
        connections.remove(ticket);
        QCOMPARE(descriptorsOf(pair[0]).size(), 1);
    }
    ::close(pair[0]);
    ::close(pair[1]);
}

QTEST_GUILESS_MAIN(TestOpenConnections)
#include "tst_openconnections.moc"
