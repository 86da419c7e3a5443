// Picture gallery: thumbnails per second of 12-megapixel JPEGs, made with the
// reduced-size JPEG decode beside a full decode and scale in the same run; the
// scan and a first visit of a page of a 1,000-picture folder served over
// loopback HTTP (the folder's list and the thumbnails of its cards), and the
// same page again, from the kept thumbnails.
#include "app/web/galleryroutes.h"
#include "app/web/mediaindex.h"
#include "app/web/mediascanner.h"
#include "app/web/thumbnailutil.h"
#include "http/httpserver.h"
#include "support/loopbackhttp.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr int photoCount = 4;
constexpr int folderSize = 1000;
constexpr int firstPageCards = 24;

// A photo-like 4000x3000 picture: broad shapes and gradients with sensor-like
// noise of the given amplitude. The noise sets the compressed size, and the
// compressed size the share of the decode that no reduction can skip (libjpeg
// reads every coefficient even when it keeps only the block averages).
QImage photo(int seed, int noise) {
    QImage image(4000, 3000, QImage::Format_RGB32);
    QRandomGenerator random{quint32(seed)};
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int n = int(random.bounded(noise));
            const double shape = 60 * std::sin((x + seed * 300) / 90.0) * std::cos(y / 70.0) +
                                 40 * std::sin((x + 2 * y) / 23.0);
            line[x] =
                qRgb(qBound(0, int(120 + shape) + n, 255), qBound(0, int(110 + shape / 2 + y / 40) + n, 255),
                     qBound(0, int(90 + x / 30 - shape / 3) + n, 255));
        }
    }
    return image;
}

// Two sets of photos: moderate noise (about 2 MB each, a typical phone photo)
// and heavy noise (about 4 MB each).
constexpr int noiseLevels[] = {6, 24};

struct Fixture {
    Fixture() {
        for (int set = 0; set < 2; ++set) {
            qint64 bytes = 0;
            for (int i = 0; i < photoCount; ++i) {
                const QString path = dir.filePath(QStringLiteral("photo%1-%2.jpg").arg(set).arg(i));
                photo(i, noiseLevels[set]).save(path, "jpg", 92);
                photos[set].append(path);
                bytes += QFileInfo(path).size();
            }
            std::printf("set %d: %d photos of 4000x3000, noise %d, %.1f MB each on average\n", set,
                        photoCount, noiseLevels[set], double(bytes) / photoCount / (1024 * 1024));
        }
        // The big folder: links to the photos, so every card has a real picture.
        folder = dir.filePath(QStringLiteral("Pictures/Camera"));
        QDir().mkpath(folder);
        for (int i = 0; i < folderSize; ++i)
            QFile::link(photos[0].at(i % photoCount),
                        folder + QStringLiteral("/IMG_%1.jpg").arg(i, 4, 10, QChar('0')));
    }
    QTemporaryDir dir;
    QStringList photos[2];
    QString folder;
};

Fixture &fixture() {
    static Fixture instance;
    return instance;
}

void BM_ThumbnailReducedDecode(benchmark::State &state) {
    const QStringList &photos = fixture().photos[state.range(0)];
    int i = 0;
    for (auto _ : state) {
        const QImage image = ThumbnailUtil::getThumnail(photos.at(i++ % photos.size()), 200, 200);
        if (image.size() != QSize(200, 150))
            state.SkipWithError("wrong thumbnail size");
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ThumbnailReducedDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the thumbnail would cost without the reduced decode.
void BM_ThumbnailFullDecodeAndScale(benchmark::State &state) {
    const QStringList &photos = fixture().photos[state.range(0)];
    int i = 0;
    for (auto _ : state) {
        QImageReader reader(photos.at(i++ % photos.size()));
        reader.setAutoTransform(true);
        const QImage image = reader.read().scaled(200, 200, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (image.size() != QSize(200, 150))
            state.SkipWithError("wrong thumbnail size");
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ThumbnailFullDecodeAndScale)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Scan1000PictureFolder(benchmark::State &state) {
    const QString pictures = QFileInfo(fixture().folder).path();
    for (auto _ : state) {
        QMap<QString, QList<QString>> found;
        scanMovies(pictures, found);
        if (found.value(fixture().folder).size() != folderSize)
            state.SkipWithError("pictures missing");
    }
}
BENCHMARK(BM_Scan1000PictureFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

class Served {
public:
    Served() {
        QMap<QString, QList<QString>> found;
        scanMovies(QFileInfo(fixture().folder).path(), found);
        QMap<int, QString> medias;
        QMap<int, MediaFolder> folders;
        MediaScanner::buildIndex(found, medias, folders);
        MediaIndex::instance().publish(medias, folders);
        server.addPath(QStringLiteral("/media"), QStringLiteral("POST"), galleryMedia);
        server.addPath(QStringLiteral("/imageload/*"), galleryImageLoad);
        http = std::make_unique<LoopbackHttp>(server);
    }
    QByteArray media(int folderIndex) const {
        const QByteArray body = "{\"folderIndex\":" + QByteArray::number(folderIndex) + "}";
        return HttpAnswer(exchange(http->port(), "POST /media HTTP/1.1\r\nContent-Length: " +
                                                     QByteArray::number(body.size()) + "\r\n\r\n" + body))
            .body;
    }
    QByteArray thumbnail(int index) const {
        return HttpAnswer(exchange(http->port(), "GET /imageload/p.jpg?index=" + QByteArray::number(index) +
                                                     " HTTP/1.1\r\n\r\n"))
            .body;
    }

private:
    HttpServer server;
    std::unique_ptr<LoopbackHttp> http;
};

Served &served() {
    static Served instance;
    return instance;
}

// Thumbnails are kept once made: each page measured is one that no run has
// shown yet, so its thumbnails are decoded as on a first visit.
int freshPageStart() {
    static int nextPage = 0;
    return (nextPage++ * firstPageCards) % (folderSize - firstPageCards);
}

void BM_MediaListOf1000(benchmark::State &state) {
    for (auto _ : state) {
        const QJsonArray items = QJsonDocument::fromJson(served().media(0)).array();
        if (items.size() != folderSize)
            state.SkipWithError("wrong list");
    }
}
BENCHMARK(BM_MediaListOf1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The folder list, the folder's pictures, and the thumbnails of its first
// cards, one request after another as one browser tab may send them.
void BM_FirstPageOf1000(benchmark::State &state) {
    for (auto _ : state) {
        served().media(-1);
        const QJsonArray items = QJsonDocument::fromJson(served().media(0)).array();
        const int start = freshPageStart();
        for (int i = start; i < start + firstPageCards && i < items.size(); ++i) {
            if (served()
                    .thumbnail(items.at(i).toObject().value(QStringLiteral("imgIndex")).toInt())
                    .isEmpty())
                state.SkipWithError("no thumbnail");
        }
    }
    state.counters["cards"] = firstPageCards;
}
BENCHMARK(BM_FirstPageOf1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same page as a browser loads it: the lists, then the thumbnails over six
// connections at once (a browser's limit per host).
void BM_FirstPageOf1000SixConnections(benchmark::State &state) {
    for (auto _ : state) {
        served().media(-1);
        const QJsonArray items = QJsonDocument::fromJson(served().media(0)).array();
        const int start = freshPageStart();
        std::atomic<int> next{start};
        std::atomic<bool> failed{false};
        std::vector<std::thread> connections;
        for (int c = 0; c < 6; ++c)
            connections.emplace_back([&] {
                for (int i = next++; i < start + firstPageCards && i < items.size(); i = next++) {
                    if (served()
                            .thumbnail(items.at(i).toObject().value(QStringLiteral("imgIndex")).toInt())
                            .isEmpty())
                        failed = true;
                }
            });
        for (std::thread &connection : connections)
            connection.join();
        if (failed)
            state.SkipWithError("no thumbnail");
    }
    state.counters["cards"] = firstPageCards;
}
BENCHMARK(BM_FirstPageOf1000SixConnections)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A page shown before: its thumbnails are kept, none is decoded again.
void BM_PageShownAgain(benchmark::State &state) {
    const QJsonArray items = QJsonDocument::fromJson(served().media(0)).array();
    for (int i = 0; i < firstPageCards; ++i)
        served().thumbnail(items.at(i).toObject().value(QStringLiteral("imgIndex")).toInt());
    for (auto _ : state) {
        for (int i = 0; i < firstPageCards; ++i) {
            if (served()
                    .thumbnail(items.at(i).toObject().value(QStringLiteral("imgIndex")).toInt())
                    .isEmpty())
                state.SkipWithError("no thumbnail");
        }
    }
    state.counters["cards"] = firstPageCards;
}
BENCHMARK(BM_PageShownAgain)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the speed-up of the reduced decode once both thumbnail runs are done.
class SpeedUpReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            seconds[run.benchmark_name()] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const char *set : {"0", "1"}) {
            const auto reduced = seconds.find(std::string("BM_ThumbnailReducedDecode/") + set + "/real_time");
            const auto full =
                seconds.find(std::string("BM_ThumbnailFullDecodeAndScale/") + set + "/real_time");
            if (reduced == seconds.end() || full == seconds.end() || reduced->second.first <= 0 ||
                reduced->second.second <= 0)
                continue;
            std::printf("set %s: reduced-size decode %.1fx faster than full decode and scale in real time, "
                        "%.1fx in CPU time (goal: 4x)\n",
                        set, full->second.first / reduced->second.first,
                        full->second.second / reduced->second.second);
        }
    }

private:
    // Real and CPU time per run; on a busy machine the CPU times compare better.
    std::map<std::string, std::pair<double, double>> seconds;
};

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    SpeedUpReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
