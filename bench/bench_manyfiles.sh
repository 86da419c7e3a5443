#!/usr/bin/env bash
# Many small files against one large one through the send entry, between two
# headless peers (tests/support/peerharness) in two network namespaces: a
# folder of 10,000 files of 4 KiB, then one file of the same total size, in
# one run; files per second for the folder and its byte rate as a share of
# the one file's. Needs root (ip netns) and the harness of the build:
# cmake -DQUILLMAR_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release.
# Usage: bench/bench_manyfiles.sh BUILD_DIR [file count, default 10000]
set -euo pipefail
build=$(cd "$1" && pwd)
count=${2:-10000}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/harness.sh"
bench_harness bench_manyfiles "$build"
exec python3 - "$harness" "$here/../tests/support" "$count" <<'PY'
import json, os, shutil, sys, tempfile, time

harness, support, count = sys.argv[1], os.path.abspath(sys.argv[2]), int(sys.argv[3])
sys.path.insert(0, support)
from peertools import Net, Peer, poll  # noqa: E402

FILE_BYTES = 4096
net = Net(os.path.join(support, "netns.sh"), "bm%d" % os.getpid(), 2)
# Files live in memory (tmpfs) so that the disk does not set the pace.
tmp = tempfile.mkdtemp(prefix="qm-bench-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
peers = []
try:
    folder = os.path.join(tmp, "many")
    os.makedirs(folder)
    for i in range(count):
        with open(os.path.join(folder, "f%05d.bin" % i), "wb") as out:
            out.write(os.urandom(FILE_BYTES))
    single = os.path.join(tmp, "one.bin")
    with open(single, "wb") as out:
        out.write(os.urandom(FILE_BYTES * count))
    total = FILE_BYTES * count

    recv = os.path.join(tmp, "recv")
    os.makedirs(recv)
    alpha = Peer(net, 1, harness, "alpha", ["--receive-folder", os.path.join(tmp, "alpha-recv")])
    beta = Peer(net, 2, harness, "beta", ["--receive-folder", recv])
    peers = [alpha, beta]
    if not poll(lambda: beta.key in alpha.devices(), 15, step=0.3):
        raise SystemExit("bench_manyfiles: the peers do not see each other")

    def send(path):
        start = time.monotonic()
        alpha.command("sendFile", to=beta.key, paths=[path])
        got = beta.wait_event("recviceFile", lambda e: e["left"], timeout=60)
        end = beta.wait_event("recviceFileSuccess", lambda e: e["uuid"] == got["uuid"], timeout=1800)
        took = time.monotonic() - start
        saved = end["filePath"]
        if os.path.isdir(saved):
            size = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(saved) for f in fs)
            files = sum(len(fs) for _, _, fs in os.walk(saved))
            shutil.rmtree(saved)
        else:
            size, files = os.path.getsize(saved), 1
            os.remove(saved)
        return took, end["completed"] and size == total and files == (count if path == folder else 1)

    many_s, many_ok = send(folder)
    one_s, one_ok = send(single)
    mib = total / (1 << 20)
    ratio = one_s / many_s
    print("%d files of %d bytes (%.1f MiB) against one file of the same size, over veth" % (count, FILE_BYTES, mib))
    print("%-8s %8s %10s %10s" % ("send", "seconds", "MiB/s", "files/s"))
    print("%-8s %8.2f %10.1f %10.0f%s" % ("folder", many_s, mib / many_s, count / many_s, "" if many_ok else "  FAILED"))
    print("%-8s %8.2f %10.1f %10s%s" % ("one", one_s, mib / one_s, "-", "" if one_ok else "  FAILED"))
    print("folder rate / one-file rate: %.2f (goal at least 0.5)" % ratio)
    print(json.dumps({"files": count, "folderSeconds": round(many_s, 3), "oneSeconds": round(one_s, 3),
                      "filesPerSecond": round(count / many_s, 1), "ratio": round(ratio, 3),
                      "ok": many_ok and one_ok}))
    for p in peers:
        p.quit()
finally:
    for p in peers:
        p.kill()
    shutil.rmtree(tmp, ignore_errors=True)
    net.down()
PY
