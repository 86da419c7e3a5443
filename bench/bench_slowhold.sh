#!/usr/bin/env bash
# 1,000 connections that hold the TCP port (silent ones and ones that trickle
# an HTTP head or a peer frame, from sixteen addresses of one host) against a
# headless peer (tests/support/peerharness), while another host times a 1105
# long text and an HTTP request (goal: under 0.1 s each, as without the hold);
# the peer's RSS and threads idle, during the hold and after it (goal: back to
# idle). Needs root (ip netns) and the harness of a bench build.
# Usage: bench/bench_slowhold.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/harness.sh"
bench_harness bench_slowhold "$build"
exec python3 - "$harness" "$here/../tests/support" <<'PY'
import json, os, statistics, subprocess, sys, tempfile, time

harness, support = sys.argv[1], os.path.abspath(sys.argv[2])
sys.path.insert(0, support)
from peertools import Net, Peer, proc_status, start_support  # noqa: E402

HOLD = 1000
net = Net(os.path.join(support, "netns.sh"), "bs%d" % os.getpid(), 3)
recv = tempfile.mkdtemp(prefix="qm-bench-hold-")
peers = []


def figures(peer):
    pid = peer.proc.pid
    return {"rss_mib": round(proc_status(pid, "VmRSS") / 1024, 1), "threads": proc_status(pid, "Threads"),
            "fds": len(os.listdir("/proc/%d/fd" % pid))}


def median_time(probe, n=7):
    times = []
    for _ in range(n):
        started = time.monotonic()
        probe()
        times.append(time.monotonic() - started)
    return statistics.median(times)


try:
    beta = Peer(net, 1, harness, "beta", ["--receive-folder", recv])
    alpha = Peer(net, 3, harness, "alpha", ["--receive-folder", recv + "-alpha"])
    peers = [alpha, beta]
    deadline = time.monotonic() + 20
    while beta.key not in alpha.devices() and time.monotonic() < deadline:
        time.sleep(0.5)
    port = beta.ready["tcpPort"]
    counter = [0]

    def long_text():
        counter[0] += 1
        text = "%d:" % counter[0] + "t" * 900
        alpha.command("send", to=beta.key, text=text)
        beta.wait_event("newMessage", lambda e: e["message"] == text, timeout=30)

    def http():
        subprocess.run(net.prefix(3) + ["curl", "-s", "-o", "/dev/null", "--max-time", "30",
                                        "http://%s:%d/hello" % (beta.ip, port)], check=True)

    base_text, base_http = median_time(long_text), median_time(http)
    time.sleep(11)  # extra pool workers are gone; serving texts and requests has been paid for once
    idle = figures(beta)

    base = net.addr(2).rsplit(".", 1)[0]
    sources = ["%s.%d" % (base, 100 + i) for i in range(16)]
    for a in sources:
        subprocess.run(net.prefix(2) + ["ip", "addr", "add", a + "/24", "dev", "eth0"], check=True)
    third = HOLD // 3
    hold = start_support(net, 2, "slowclients.py", "hold", beta.ip, port, ",".join(sources),
                         HOLD - 2 * third, third, third, 0, 36)
    opened = json.loads(hold.stdout.readline())["open"]
    time.sleep(2)
    held = figures(beta)
    held_text, held_http = median_time(long_text), median_time(http)
    report = json.loads(hold.communicate(timeout=120)[0].strip().splitlines()[-1])
    still = sum(report["open"].values())
    time.sleep(12)
    after = figures(beta)
    print("hold of %d connections; closed by the 30 s opening deadline: %d, still open at 36 s: %d"
          % (opened, opened - still, still))
    print("1105 long text: %.3f s idle, %.3f s under the hold (goal < 0.1 s)" % (base_text, held_text))
    print("HTTP /hello:    %.3f s idle, %.3f s under the hold (goal < 0.1 s)" % (base_http, held_http))
    print("RSS MiB / threads / descriptors: idle %s / %s / %s, held %s / %s / %s, after %s / %s / %s"
          % (idle["rss_mib"], idle["threads"], idle["fds"], held["rss_mib"], held["threads"], held["fds"],
             after["rss_mib"], after["threads"], after["fds"]))
finally:
    for p in peers:
        p.kill()
    net.down()
PY
