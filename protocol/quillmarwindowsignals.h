#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <string>

#include "core/device.h"
#include "core/lfile.h"
#include "protocol/acceptfiles.h"

// The seven signals through which worker threads reach the user interface.
// The window creates one of these first in its constructor and connects each
// signal to its slot of the same name without "sig"; tests and the headless
// harness use a bare instance as the stand-in window. Emitters reach it through
// getInstance() or the hub's window pointer; every emission made off the GUI
// thread is queued, so the argument types are registered here.
class QuillmarWindowSignals : public QObject {
    Q_OBJECT

public:
    explicit QuillmarWindowSignals(QObject *parent = nullptr);
    ~QuillmarWindowSignals() override = default;

    QuillmarWindowSignals(const QuillmarWindowSignals &) = delete;
    QuillmarWindowSignals &operator=(const QuillmarWindowSignals &) = delete;

    // Set by the constructor as its first step and never cleared: a worker that
    // emits late must still find a live object while the process runs.
    static QuillmarWindowSignals *getInstance();

    // The hub asks the window to show the web address from the fresh local
    // address list; the real window installs its handler, the stand-in has none.
    void setUpdateWebServiceIp(std::function<void()> handler);
    void updateWebServiceIp() const;

signals:
    void sigNewMessage(Device device, QString message, bool isLeft);
    void sigNewWebClient(QString token, QString ip);
    void sigRecviceFile(LFile *lFile, QString uuid, QString message, QString userName, mlong fileSize,
                        bool left, bool isFile, bool completed);
    void sigRecviceFileProgress(QString uuid, int progress);
    void sigRecviceFileSuccess(QString uuid, bool completed, QString filePath);
    void sigRequstRecvFiles(AcceptFiles *acceptFiles);
    void sigCopyText(QString text);

private:
    std::function<void()> webServiceIpHandler;
};
