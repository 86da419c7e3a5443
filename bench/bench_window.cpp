// The window's receive path, offscreen: texts arrive through the window's
// signal from a worker thread, as the UDP loop sends them, and are counted
// once they are stored (shown and stored happen in one turn). Prints the cost
// per added text while the history holds about 100 rows and again at about
// 5,000, and the resident memory at both.
//
//   bench_window [rows=5000] [batch=40]
//
// Each figure is the median of five batches of texts centred on the row count.
#include <QApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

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

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Cost {
    double wallMs = 0; // per text, from the first emit until the last is stored
    double cpuMs = 0;  // per text, spent on the GUI thread
};

// Emits count texts from a worker and waits until the store holds them all.
Cost addTexts(QuillmarWindow &window, StoredRows &stored, int count, int &next) {
    const qint64 target = stored.count() + count;
    const int first = next;
    next += count;
    QElapsedTimer clock;
    clock.start();
    const double cpuStart = threadCpuMs();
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
    return {static_cast<double>(clock.nsecsElapsed()) / 1e6 / count, (threadCpuMs() - cpuStart) / count};
}

// The median of several batches centred on a row count, so that a busy
// machine's pauses do not decide the figure.
Cost around(QuillmarWindow &window, StoredRows &stored, int rows, int batch, int batches, int &next) {
    const int start = std::max(0, rows - batch * batches / 2);
    if (next < start) {
        addTexts(window, stored, start - next, next);
    }
    std::vector<double> wall;
    std::vector<double> cpu;
    for (int i = 0; i < batches; ++i) {
        const Cost cost = addTexts(window, stored, batch, next);
        wall.push_back(cost.wallMs);
        cpu.push_back(cost.cpuMs);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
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
    const int batch = argc > 2 ? std::atoi(argv[2]) : 40;
    Config::instance()->init();

    auto window = std::make_unique<QuillmarWindow>();
    window->resize(630, 668);
    window->show();
    QCoreApplication::processEvents();
    StoredRows stored(MessageDB::defaultDatabaseFile());

    QTextStream out(stdout);
    out.setRealNumberPrecision(3);
    int next = 0;
    const Cost at100 = around(*window, stored, 100, batch, 5, next);
    const long rss100 = residentKiB();
    out << "about 100 rows: " << at100.wallMs << " ms per text (" << at100.cpuMs
        << " ms on the GUI thread), RSS " << rss100 / 1024 << " MiB" << Qt::endl;
    const int start = std::max(next, rows - batch * 5 / 2);
    while (next < start) {
        const int step = std::min(1000, start - next);
        const Cost cost = addTexts(*window, stored, step, next);
        out << "  up to " << next << " rows: " << cost.wallMs << " ms per text, RSS " << residentKiB() / 1024
            << " MiB" << Qt::endl;
    }
    const Cost atRows = around(*window, stored, rows, batch, 5, next);
    const long rssRows = residentKiB();
    out << "about " << rows << " rows: " << atRows.wallMs << " ms per text (" << atRows.cpuMs
        << " ms on the GUI thread), RSS " << rssRows / 1024 << " MiB" << Qt::endl;
    out << "ratio " << atRows.wallMs / at100.wallMs << " (GUI thread " << atRows.cpuMs / at100.cpuMs
        << "; goal < 1.5); " << atRows.wallMs << " ms per text (goal < 2); RSS " << rssRows / 1024
        << " MiB after " << rows << " rows beside " << rss100 / 1024 << " MiB after 100" << Qt::endl;
    window.reset();
    return 0;
}
