/*
 * Turns hub signals into JSON lines on stdout, and JSON lines on stdin into command calls. start()
 * builds the signal object, connects it, builds the hub on top of it, queues the loops and only
 * then watches stdin. Input flows through readInput() to handleLine(), which looks the command up
 * in a table filled by static Registration objects. Signals leave transfers and offers behind in
 * maps, from which commands fetch them later by uuid or id. quit() does its work once, whether end
 * of input, a command or the destructor calls it first.
 */
#include "peerharness.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSocketNotifier>

#include <cstdio>
#include <mutex>
#include <unistd.h>

#include "app/web/lhttpserver.h"
#include "core/config.h"
#include "core/device.h"
#include "core/lfile.h"
#include "core/stringlockmanager.h"
#include "core/tcpclient.h"
#include "core/threadpool.h"
#include "protocol/acceptfiles.h"
#include "protocol/quillmar.h"
#include "protocol/quillmarwindowsignals.h"

PeerHarness::Registration::Registration(const char *name, Command command) {
    // Registering a name twice replaces the earlier command.
    commands()[QString::fromLatin1(name)] = std::move(command);
}

std::map<QString, PeerHarness::Command> &PeerHarness::commands() {
    // Registrations are statics in several source files, whose order of initialization is not
    // fixed. A function-local static is built on first use, so the table exists whichever of them
    // runs first.
    static std::map<QString, Command> table;
    return table;
}

// Defined here because the header only forward-declares the types held by its unique_ptr members,
// and these must be complete.
PeerHarness::PeerHarness() = default;

PeerHarness::~PeerHarness() {
    quit();
}

void PeerHarness::start(const std::function<void(Quillmar &)> &beforeLoops) {
    stand = std::make_unique<QuillmarWindowSignals>();
    // Connected before the hub exists, so signals sent while it is being built are not missed.
    connectSignals();
    // The hub gets a bare pointer to the signal object. That member is declared first and
    // therefore destroyed after the hub.
    service = std::make_unique<Quillmar>(stand.get(), LHttpServer::factory());
    Quillmar *const h = service.get();
    if (beforeLoops)
        beforeLoops(*h);
    h->threadPool->enqueue([h] { h->tcpProtocol.createTcpServer(); });
    h->threadPool->enqueue([h] { h->udpProtocol.handleUdp(); });
    h->threadPool->enqueue([h] { h->deviceManager.scannDevice(); });

    // The notifier fires from the event loop, so commands sent early wait in the pipe and are
    // answered only after "ready" is printed.
    input = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    connect(input.get(), &QSocketNotifier::activated, this, &PeerHarness::readInput);

    QJsonArray locals;
    for (const Device &local : h->getMDevices())
        locals.append(local.getDevIp());
    const Config::Snapshot settings = Config::instance()->snapshot();
    print({{"event", "ready"},
           {"locals", locals},
           {"tcpPort", settings.tcpPort},
           {"udpPort", settings.udpPort},
           {"name", settings.userName},
           {"id", settings.uniqueUUid}});
}

void PeerHarness::quit() {
    if (stopped)
        return;
    // Set before the teardown, so a nested or later call returns at once and the input loop stops.
    stopped = true;
    input.reset();
    if (service) {
        service->close();
        service.reset();
    }
    // Only offers nobody took are still here; those handed out by takeOffer() belong to their
    // taker.
    for (auto &offer : offers) {
        if (offer.second->client)
            offer.second->client->close();
    }
    print({{"event", "bye"}});
    QCoreApplication::exit(0);
}

void PeerHarness::print(QJsonObject event) const {
    // Compact JSON escapes line breaks inside strings, so the added newline is the only one in an
    // event.
    const QByteArray line = QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    // stdout to a pipe is block-buffered, and without the flush a waiting test would not see the
    // event.
    std::fflush(stdout);
}

QJsonObject PeerHarness::deviceJson(const Device &device) {
    QJsonObject json = device.toJsonObject();
    // The same "ip:port" form findDevice() looks up, so a test can copy the key from an event into
    // a command.
    json.insert("key", device.getDevIp() + ":" + QString::number(device.getDevPort()));
    return json;
}

bool PeerHarness::findDevice(const QString &key, Device &out) const {
    if (!service)
        return false;
    const auto devices = service->copyOnLineDevices();
    const auto found = devices.find(key.toStdString());
    if (found == devices.end())
        return false;
    // Written only on a hit; out keeps its old value when the key is absent.
    out = found->second;
    return true;
}

LFile *PeerHarness::item(const QString &uuid) const {
    const auto found = items.find(uuid);
    return found == items.end() ? nullptr : found->second;
}

// Ownership moves to the caller and the entry is erased, so a second call with the same id returns
// null.
std::unique_ptr<AcceptFiles> PeerHarness::takeOffer(int id) {
    const auto found = offers.find(id);
    if (found == offers.end())
        return nullptr;
    std::unique_ptr<AcceptFiles> offer = std::move(found->second);
    offers.erase(found);
    return offer;
}

void PeerHarness::connectSignals() {
    QuillmarWindowSignals *const w = stand.get();
    // Passing this as context makes the lambdas run on the harness's thread, even for signals sent
    // from a worker, so the maps need no lock here.
    connect(w, &QuillmarWindowSignals::sigNewMessage, this,
            [this](Device device, QString message, bool isLeft) {
                print({{"event", "newMessage"},
                       {"device", deviceJson(device)},
                       {"message", message},
                       {"isLeft", isLeft}});
            });
    connect(w, &QuillmarWindowSignals::sigCopyText, this, [this](QString text) {
        print({{"event", "copyText"}, {"text", text}});
    });
    connect(w, &QuillmarWindowSignals::sigNewWebClient, this, [this](QString token, QString ip) {
        print({{"event", "newWebClient"}, {"token", token}, {"ip", ip}});
    });
    connect(w, &QuillmarWindowSignals::sigRecviceFile, this,
            [this](LFile *lFile, QString uuid, QString message, QString userName, mlong fileSize, bool left,
                   bool isFile, bool completed) {
                // A null item is still announced, but leaves no entry for item() to find.
                if (lFile != nullptr)
                    items[uuid] = lFile;
                print({{"event", "recviceFile"},
                       {"uuid", uuid},
                       {"message", message},
                       {"userName", userName},
                       {"fileSize", static_cast<double>(fileSize)},
                       {"left", left},
                       {"isFile", isFile},
                       {"completed", completed},
                       {"path", lFile != nullptr ? lFile->getPath() : QString()}});
            });
    connect(w, &QuillmarWindowSignals::sigRecviceFileProgress, this, [this](QString uuid, int progress) {
        print({{"event", "recviceFileProgress"}, {"uuid", uuid}, {"progress", progress}});
    });
    connect(w, &QuillmarWindowSignals::sigRecviceFileSuccess, this,
            [this](QString uuid, bool completed, QString filePath) {
                // Forget the borrowed pointer before the end is printed, so a command reacting to
                // that event gets null from item().
                items.erase(uuid);
                print({{"event", "recviceFileSuccess"},
                       {"uuid", uuid},
                       {"completed", completed},
                       {"filePath", filePath}});
            });
    connect(w, &QuillmarWindowSignals::sigRequstRecvFiles, this, [this](AcceptFiles *acceptFiles) {
        // Takes ownership of the offer on arrival; it is freed here unless it reaches the map
        // below.
        std::unique_ptr<AcceptFiles> offer(acceptFiles);
        if (!offer)
            return;
        QJsonArray files;
        for (const LFile *file : offer->files) {
            files.append(QJsonObject{{"name", file->getFileName()},
                                     {"size", static_cast<double>(file->getFileSize())},
                                     {"directory", file->isDirectory()}});
        }
        // Ids count up from 1 and are not reused: after offer 1 is taken, the next one is still 2.
        const int id = nextOffer++;
        print({{"event", "requstRecvFiles"},
               {"offer", id},
               {"device", deviceJson(offer->device)},
               {"scrambled", offer->scrambled},
               {"stream", offer->isStreamOffer()},
               {"files", files}});
        // Moved last because the event above reads the offer. Commands run on this same thread, so
        // none can ask for the id in between.
        offers[id] = std::move(offer);
    });
}

void PeerHarness::readInput() {
    char chunk[4096];
    const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    // 0 means the writer closed stdin and a negative value is a read error; both end the harness.
    if (got <= 0) {
        quit();
        return;
    }
    // A read may stop in the middle of a line. With one full line and half of the next, the loop
    // handles the first and keeps the half until more bytes arrive.
    pending.append(chunk, static_cast<int>(got));
    int end;
    // stopped is checked each round because a command may call quit(); lines after it are then
    // dropped.
    while (!stopped && (end = pending.indexOf('\n')) >= 0) {
        const QByteArray line = pending.left(end).trimmed();
        pending.remove(0, end + 1);
        if (!line.isEmpty())
            handleLine(line);
    }
}

void PeerHarness::handleLine(const QByteArray &line) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    // A line that fails to parse gives an empty object, so bad JSON and unknown commands both end
    // in the "error" event below.
    const QJsonObject command = document.object();
    const QString name = command.value("cmd").toString();
    const auto found = commands().find(name);
    if (error.error != QJsonParseError::NoError || found == commands().end()) {
        print({{"event", "error"}, {"line", QString::fromUtf8(line)}});
        return;
    }
    found->second(*this, command);
    // Comes after whatever the command printed itself. The tag is echoed to let a test match
    // answers to requests, and is left out if the command had none. After quit() nothing is
    // printed, which keeps "bye" last.
    if (!stopped)
        print({{"event", "done"}, {"cmd", name}, {"tag", command.value("tag")}});
}
