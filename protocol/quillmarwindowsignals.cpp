/*
 * Publishes the object whose signals carry worker events to the interface, and registers their
 * argument types so that queued emissions can be copied. The web address request is separate: it
 * is a plain callback.
 */
#include "protocol/quillmarwindowsignals.h"

#include <QMetaType>

#include <atomic>
#include <utility>

namespace {
std::atomic<QuillmarWindowSignals *> windowSignals{nullptr};
}

QuillmarWindowSignals::QuillmarWindowSignals(QObject *parent) : QObject(parent) {
    // A later instance replaces an earlier one here.
    windowSignals.store(this);

    // Queued emissions copy their arguments through the meta-type system; the
    // names are the ones the connections are made with.
    qRegisterMetaType<LFile *>();
    qRegisterMetaType<LFile *>("LFile");
    qRegisterMetaType<mlong>("mlong");
    qRegisterMetaType<Device>();
    qRegisterMetaType<Device>("Device");
    qRegisterMetaType<std::map<std::string, Device>>();
    qRegisterMetaType<std::map<std::string, Device>>("std::map<std::string,Device>");
    qRegisterMetaType<std::string>();
    qRegisterMetaType<std::string>("std::string");
    qRegisterMetaType<std::string>("string");
    qRegisterMetaType<AcceptFiles *>();
    qRegisterMetaType<AcceptFiles *>("AcceptFiles");
}

QuillmarWindowSignals *QuillmarWindowSignals::getInstance() {
    return windowSignals.load();
}

void QuillmarWindowSignals::setUpdateWebServiceIp(std::function<void()> handler) {
    webServiceIpHandler = std::move(handler);
}

// Runs the handler directly on the caller's thread, not queued. The hub calls this while it is
// being constructed, so a handler set later misses that call.
void QuillmarWindowSignals::updateWebServiceIp() const {
    if (webServiceIpHandler)
        webServiceIpHandler();
}
