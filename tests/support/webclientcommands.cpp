// Harness commands of the browser tests: theme changes and chat items for the pages.
#include "peerharness.h"

#include "app/web/lhttpserver.h"
#include "core/config.h"

namespace {
// {"cmd":"theme","theme":"dark"}: what a click on a theme button of the
// settings dialog does for the browsers: store the theme, tell every page.
const PeerHarness::Registration changeTheme("theme", [](PeerHarness &h, const QJsonObject &c) {
    const QString theme = c.value("theme").toString();
    Config::instance()->update([&theme](Config::Snapshot &settings) { settings.theme = theme; });
    LHttpServer::sendTheme();
    h.print({{"event", "themeSent"}, {"theme", c.value("theme").toString()}});
});

// {"cmd":"webMessage","message":..,"devName":..,"filePath":..,"messageType":1,...}:
// one chat item to every open page, as the peer service announces a file.
const PeerHarness::Registration webMessage("webMessage", [](PeerHarness &, const QJsonObject &c) {
    LHttpServer::sendWebSocketMessage(c.value("message").toString(), c.value("devName").toString(),
                                      c.value("filePath").toString(), c.value("messageType").toInt(),
                                      c.value("devType").toInt(), c.value("fileSize").toString(),
                                      c.value("isLeft").toBool(true), c.value("isClip").toBool(),
                                      c.value("isFile").toBool(true));
});
} // namespace
