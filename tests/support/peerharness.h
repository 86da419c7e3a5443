#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>

struct AcceptFiles;
class Device;
class LFile;
class Quillmar;
class QSocketNotifier;
class QuillmarWindowSignals;

// Headless peer for namespace tests: builds the hub with a stand-in window,
// runs its three loops, prints every window signal as one JSON line on stdout
// and takes one JSON command per line on stdin ({"cmd":"send",...}).
//
// More commands: put a *commands.cpp file in tests/support/ with
//   static const PeerHarness::Registration reg("name", [](PeerHarness &h, const QJsonObject &c) {...});
class PeerHarness : public QObject {
    Q_OBJECT

public:
    using Command = std::function<void(PeerHarness &, const QJsonObject &)>;
    struct Registration {
        Registration(const char *name, Command command);
    };

    PeerHarness();
    ~PeerHarness() override;

    // Starts the hub and its loops; prints {"event":"ready",...}. beforeLoops
    // runs on the built hub before any loop is queued (test seams go there).
    void start(const std::function<void(Quillmar &)> &beforeLoops = {});
    // Closes and destroys the hub, prints {"event":"bye"} and ends the event loop.
    void quit();

    void print(QJsonObject event) const;
    Quillmar *hub() const { return service.get(); }
    QuillmarWindowSignals *window() const { return stand.get(); }
    // A device of the online map by its key ("10.1.2.3:5856"); false when absent.
    bool findDevice(const QString &key, Device &out) const;
    // The transfer item announced under uuid while it runs, else null.
    LFile *item(const QString &uuid) const;
    // Takes a pending offer announced under id; null when there is none.
    std::unique_ptr<AcceptFiles> takeOffer(int id);

    static QJsonObject deviceJson(const Device &device);

    // The master volume seen by the mute commands when the harness fakes it
    // (--fake-volume); -1 when the platform mixer is used.
    std::atomic<int> fakeVolume{-1};

private:
    void connectSignals();
    void readInput();
    void handleLine(const QByteArray &line);
    static std::map<QString, Command> &commands();

    std::unique_ptr<QuillmarWindowSignals> stand;
    std::unique_ptr<Quillmar> service;
    std::unique_ptr<QSocketNotifier> input;
    QByteArray pending;
    std::map<QString, LFile *> items;
    std::map<int, std::unique_ptr<AcceptFiles>> offers;
    int nextOffer = 1;
    bool stopped = false;
};
