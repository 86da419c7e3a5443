// The window's receive path, offscreen: texts arrive through the window's
// signal from a worker thread, as the UDP loop sends them, and are counted
// once they are stored. Prints the cost per added text while the list holds
// about 100 rows and again at about 5,000, and the resident memory at both.
//
//   bench_window [rows=5000] [batch=100]
#include <QApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <memory>
#include <thread>
#include <unistd.h>

#include "app/messagedb.h"
#include "app/quillmarwindow.h"
#include "core/config.h"
#include "core/device.h"

namespace {

long residentKiB() {
    long pages = 0;
    long resident = 0;
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) {
        return -1;
    }
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
        resident = -1;
    }
    std::fclose(statm);
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Reads the store through a connection of its own, so the count is what a
// later start would find.
class StoredRows {
public:
    explicit StoredRows(const QString &file) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-peek"));
        db.setDatabaseName(file);
        db.open();
    }
    qint64 count() {
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("select max(rowid) from message")) || !query.next()) {
            return 0;
        }
        return query.value(0).toLongLong();
    }

private:
    QSqlDatabase db;
};

Device burstPeer() {
    Device device;
    device.setDevName(QStringLiteral("burst"));
    device.setDevMode(1);
    device.setDevIp(QStringLiteral("10.1.2.3"));
    device.setDevPort(5856);
    return device;
}

// Emits count texts from a worker and waits until the store holds them all;
// milliseconds per text.
double addTexts(QuillmarWindow &window, StoredRows &stored, int count, int &next) {
    const qint64 target = stored.count() + count;
    const int first = next;
    next += count;
    QElapsedTimer clock;
    clock.start();
    std::thread worker([&window, first, count] {
        const Device peer = burstPeer();
        for (int i = first; i < first + count; ++i) {
            emit window.windowSignals()->sigNewMessage(
                peer, QStringLiteral("text %1 of the burst, a short line").arg(i), true);
        }
    });
    worker.join();
    while (stored.count() < target) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return static_cast<double>(clock.nsecsElapsed()) / 1e6 / count;
}

} // namespace

int main(int argc, char *argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int batch = argc > 2 ? std::atoi(argv[2]) : 100;
    Config::instance()->init();

    auto window = std::make_unique<QuillmarWindow>();
    window->resize(630, 668);
    window->show();
    QCoreApplication::processEvents();
    StoredRows stored(MessageDB::defaultDatabaseFile());

    QTextStream out(stdout);
    int next = 0;
    addTexts(*window, stored, 100 - batch / 2, next);
    const double at100 = addTexts(*window, stored, batch, next);
    const long rss100 = residentKiB();
    out << "rows " << next << ": " << at100 << " ms per text, RSS " << rss100 / 1024 << " MiB" << Qt::endl;
    while (next < rows - batch / 2) {
        const int step = std::min(500, rows - batch / 2 - next);
        const double ms = addTexts(*window, stored, step, next);
        out << "  rows " << next << ": " << ms << " ms per text" << Qt::endl;
    }
    const double atRows = addTexts(*window, stored, batch, next);
    const long rssRows = residentKiB();
    out << "rows " << next << ": " << atRows << " ms per text, RSS " << rssRows / 1024 << " MiB" << Qt::endl;
    out << "ratio " << atRows / at100 << " (goal < 1.5), " << atRows << " ms per text (goal < 2), RSS "
        << rssRows / 1024 << " MiB after " << next << " rows beside " << rss100 / 1024 << " MiB after 100"
        << Qt::endl;
    window.reset();
    return 0;
}
