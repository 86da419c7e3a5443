#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

// Turns the session's termination requests (SIGTERM, SIGINT) into the
// program's own quit, so that aboutToQuit runs, the offline notices go out
// and the stores are closed.
class QuitOnSignals : public QObject {
    Q_OBJECT

public:
    explicit QuitOnSignals(QObject *parent = nullptr);
    ~QuitOnSignals() override;

    QuitOnSignals(const QuitOnSignals &) = delete;
    QuitOnSignals &operator=(const QuitOnSignals &) = delete;

private:
    void handleSignal();

    std::unique_ptr<QSocketNotifier> notifier;
};
