// Harness commands of the web service: the desktop user's answer to a browser.
#include "peerharness.h"

#include "app/web/approvalquestions.h"

namespace {
// {"cmd":"approveWebClient","token":"...","ip":"..."}, as the window does on "同意";
// "stored" is false for a question that was no longer open.
const PeerHarness::Registration approve("approveWebClient", [](PeerHarness &h, const QJsonObject &c) {
    const bool stored =
        ApprovalQuestions::instance().approve(c.value("ip").toString(), c.value("token").toString());
    h.print({{"event", "approved"}, {"token", c.value("token").toString()}, {"stored", stored}});
});
// {"cmd":"refuseWebClient","token":"...","ip":"..."}
const PeerHarness::Registration refuse("refuseWebClient", [](PeerHarness &h, const QJsonObject &c) {
    ApprovalQuestions::instance().refuse(c.value("ip").toString(), c.value("token").toString());
    h.print({{"event", "refused"}, {"ip", c.value("ip").toString()}});
});
} // namespace
