#!/usr/bin/env bash
# A 1 GiB file between two network namespaces over their veth link: by socat
# (the raw link), by the stream protocol and by the legacy protocol, each
# received by a headless peer (tests/support/peerharness) with the receiver's
# peak memory above its idle size. Needs root (ip netns) and the harness of
# the build: cmake -DQUILLMAR_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release.
# Usage: bench/bench_transfer.sh BUILD_DIR [size in MiB, default 1024]
set -euo pipefail
build=$(cd "$1" && pwd)
size_mib=${2:-1024}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/harness.sh"
bench_harness bench_transfer "$build"
command -v socat >/dev/null || { echo "bench_transfer: socat is missing (scripts/setup.sh bench)" >&2; exit 1; }
exec python3 - "$harness" "$here/../tests/support" "$size_mib" <<'PY'
import json, os, shutil, subprocess, sys, tempfile, time

harness, support, size_mib = sys.argv[1], os.path.abspath(sys.argv[2]), int(sys.argv[3])
sys.path.insert(0, support)
from peertools import Net, Peer, poll, proc_status  # noqa: E402

netns = os.path.join(support, "netns.sh")
net = Net(netns, "bt%d" % os.getpid(), 2)
# Files live in memory (tmpfs) so that the disk does not set the pace.
tmp = tempfile.mkdtemp(prefix="qm-bench-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
peers = []


def status(pid, key):
    return proc_status(pid, key) // 1024  # MiB


def drop(path):
    if os.path.exists(path):
        os.remove(path)


try:
    source = os.path.join(tmp, "payload.bin")
    with open("/dev/urandom", "rb") as rnd, open(source, "wb") as out:
        for _ in range(size_mib):
            out.write(rnd.read(1 << 20))
    size = os.path.getsize(source)
    recv = os.path.join(tmp, "recv")
    os.makedirs(recv)
    ip2 = net.addr(2)
    # Warm the page cache so every run reads the source from memory.
    subprocess.run(["cat", source], stdout=subprocess.DEVNULL, check=True)

    def run_raw():
        # The raw link: the same bytes into the same file system, socat on both ends.
        target = os.path.join(recv, "raw.bin")
        listener = subprocess.Popen(net.prefix(2) + ["socat", "-u", "-b", "1048576", "TCP-LISTEN:9000,reuseaddr",
                                                     "OPEN:%s,creat,trunc" % target])
        time.sleep(0.5)
        start = time.monotonic()
        subprocess.run(net.prefix(1) + ["socat", "-u", "-b", "1048576", "OPEN:%s" % source, "TCP:%s:9000" % ip2],
                       check=True)
        listener.wait(timeout=600)
        took = time.monotonic() - start
        ok = os.path.getsize(target) == size
        drop(target)
        return took, ok, 0, 0

    alpha = Peer(net, 1, harness, "alpha", ["--receive-folder", os.path.join(tmp, "alpha-recv")])
    beta = Peer(net, 2, harness, "beta", ["--receive-folder", recv])
    peers = [alpha, beta]
    if not poll(lambda: beta.key in alpha.devices(), 15, step=0.3):
        raise SystemExit("bench_transfer: the peers do not see each other")

    def run(kind):
        # Reset the receiver's peak resident size to what it holds now.
        with open("/proc/%d/clear_refs" % beta.proc.pid, "w") as f:
            f.write("5")
        idle = status(beta.proc.pid, "VmRSS")
        if kind == "legacy":
            # Record beta in alpha's map as a peer of data version 3 (a 1106
            # check carrying beta's identity), then send at once, before beta's
            # next datagram refreshes it as a stream peer.
            subprocess.run(net.prefix(1) + [sys.executable, os.path.join(support, "legacypeer.py"), "mediacheck",
                                            alpha.ip, str(alpha.ready["tcpPort"]), beta.ip,
                                            str(beta.ready["tcpPort"])], check=True, capture_output=True)
            if alpha.devices()[beta.key]["dataVersion"] > 3:
                raise SystemExit("bench_transfer: could not make the legacy path")
        start = time.monotonic()
        alpha.command("sendFile", to=beta.key, paths=[source])
        got = beta.wait_event("recviceFile", lambda e: e["left"], timeout=60)
        end = beta.wait_event("recviceFileSuccess", lambda e: e["uuid"] == got["uuid"], timeout=1200)
        took = time.monotonic() - start
        peak = status(beta.proc.pid, "VmHWM")
        ok = end["completed"] and os.path.getsize(end["filePath"]) == size
        drop(end["filePath"])
        return took, ok, idle, peak

    # Each path twice, interleaved, the faster run counts: the page cache and
    # its write-back make single runs noisy.
    results = {}
    for _ in range(2):
        for kind, fn in (("raw", run_raw), ("stream", lambda: run("stream")), ("legacy", lambda: run("legacy"))):
            result = fn()
            if kind not in results or result[0] < results[kind][0]:
                results[kind] = result
    raw = results["raw"][0]
    mib = size / (1 << 20)
    print("transfer of %d MiB over veth between two namespaces" % mib)
    print("%-8s %8s %10s %8s %s" % ("path", "seconds", "MiB/s", "ratio", "receiver memory"))
    for kind in ("raw", "stream", "legacy"):
        took, ok, idle, peak = results[kind]
        memory = "" if kind == "raw" else "idle %d MiB, peak %d MiB (+%d)" % (idle, peak, peak - idle)
        print("%-8s %8.2f %10.1f %8.2f %s%s" % (kind, took, mib / took, raw / took, memory,
                                                "" if ok else "  FAILED"))
    print(json.dumps({k: {"seconds": round(v[0], 3), "ratio": round(raw / v[0], 3), "ok": v[1],
                          "idleMiB": v[2], "peakMiB": v[3]} for k, v in results.items()}))
    for p in peers:
        p.quit()
finally:
    for p in peers:
        p.kill()
    shutil.rmtree(tmp, ignore_errors=True)
    net.down()
PY
