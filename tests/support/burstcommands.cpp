// A peer that floods another with short texts, for the window's receive-path tests.
#include "peerharness.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/device.h"
#include "protocol/quillmar.h"

namespace {
// {"cmd":"burst","to":"10.1.2.3:5856","count":3000,"rate":300,"prefix":"a"}:
// sends prefix + "-" + i for i = 0 .. count-1, paced to rate texts a second,
// from a thread of its own; prints {"event":"burst","prefix":..,"sent":n}
// after every 100 texts and {"event":"burstDone","prefix":..,"sent":count}.
const PeerHarness::Registration burst("burst", [](PeerHarness &h, const QJsonObject &c) {
    Device target;
    if (!h.findDevice(c.value("to").toString(), target)) {
        h.print({{"event", "error"}, {"cmd", "burst"}, {"reason", "unknown device"}});
        return;
    }
    const int count = c.value("count").toInt();
    const int rate = std::max(1, c.value("rate").toInt(300));
    const QString prefix = c.value("prefix").toString();
    PeerHarness *const harness = &h;
    std::thread([harness, target, count, rate, prefix] {
        const Quillmar::Use hub = Quillmar::use();
        if (!hub)
            return;
        Device to = target;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            // Paced against the start, so that a slow send does not slow the rate.
            std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * i / rate));
            hub->udpProtocol.broadcastMessage(&to, prefix + QStringLiteral("-%1").arg(i), false, false);
            if ((i + 1) % 100 == 0)
                harness->print({{"event", "burst"}, {"prefix", prefix}, {"sent", i + 1}});
        }
        harness->print({{"event", "burstDone"}, {"prefix", prefix}, {"sent", count}});
    }).detach();
});
} // namespace
