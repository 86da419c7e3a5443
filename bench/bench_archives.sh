#!/usr/bin/env bash
# Archives that one browser address can leave on the desktop's disk: a headless
# peer with the web service (tests/support/peerharness) in one namespace host,
# a browser (curl) in another, approved once. The browser asks for 20 archives
# of a folder of 200 MB of incompressible files at once, then 20 more one after
# the other; the size of the archive folder ".cache" is reported after each
# round and again after the archives' expiry time (goal: bounded after the
# rounds, empty after the expiry). Needs root (ip netns) and the harness of a
# bench build.
# Usage: bench/bench_archives.sh BUILD_DIR
# Environment: ARCHIVE_MB (200; smaller when the disk is short: the rounds
# need about 9 times this much on a desktop without limits), ARCHIVES (20),
# EXPIRY_WAIT_S (seconds to wait for the expiry, 660).
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/harness.sh"
bench_harness bench_archives "$build"
exec python3 - "$harness" "$here/../tests/support" <<'PY'
import json, os, shutil, subprocess, sys, tempfile, threading, time

harness, support = sys.argv[1], os.path.abspath(sys.argv[2])
sys.path.insert(0, support)
from peertools import Net, Peer  # noqa: E402

MB = int(os.environ.get("ARCHIVE_MB", "200"))
COUNT = int(os.environ.get("ARCHIVES", "20"))
WAIT = int(os.environ.get("EXPIRY_WAIT_S", "660"))
CHUNK_MB = 10

net = Net(os.path.join(support, "netns.sh"), "ba%d" % os.getpid(), 2)
work = tempfile.mkdtemp(prefix="qm-bench-archives-")
recv = os.path.join(work, "recv")
cache = os.path.join(recv, ".cache")
folder = os.path.join(work, "chosen")
desk = None


def cache_bytes():
    total = 0
    for name in os.listdir(cache) if os.path.isdir(cache) else []:
        path = os.path.join(cache, name)
        if os.path.isfile(path):
            total += os.path.getsize(path)
    return total


def mib(n):
    return "%.0f MiB" % (n / 1048576)


def curl(method, path, headers=(), body=None):
    """(status, body) of one request from the browser host."""
    args = net.prefix(2) + ["curl", "-s", "-o", "-", "-w", "\n%{http_code}", "--max-time", "900", "-X", method]
    for h in headers:
        args += ["-H", h]
    if body is not None:
        args += ["--data-binary", body]
    out = subprocess.run(args + ["http://%s:%d%s" % (desk.ip, port, path)], capture_output=True, check=True).stdout
    text, _, code = out.rpartition(b"\n")
    return int(code), text


def compress():
    return curl("POST", "/compressFiles", ["token: " + token, "Content-Type: application/json"],
                json.dumps({"list": [folder]}))


def tally(results):
    counts = {}
    for code, _ in results:
        counts[code] = counts.get(code, 0) + 1
    return ", ".join("%d x %d" % (n, code) for code, n in sorted(counts.items()))


try:
    os.makedirs(folder)
    for i in range(max(1, MB // CHUNK_MB)):
        with open(os.path.join(folder, "part%03d.bin" % i), "wb") as f:
            f.write(os.urandom(min(CHUNK_MB, MB) << 20))
    desk = Peer(net, 1, harness, "desk", ["--web-service", "1", "--receive-folder", recv])
    port = desk.ready["tcpPort"]
    browser_ip = net.addr(2)
    code, answer = curl("POST", "/initConfig", ["Content-Type: application/json"], '{"test":1}')
    token = json.loads(answer)["token"]
    desk.wait_event("newWebClient", timeout=30)
    desk.command("approveWebClient", token=token, ip=browser_ip)
    desk.wait_event("approved", timeout=30)
    print("folder: %d MB of random data in %d files; %d archives a round; one address (%s)"
          % (MB, len(os.listdir(folder)), COUNT, browser_ip))

    results = [None] * COUNT
    started = time.monotonic()

    def one(i):
        results[i] = compress()

    threads = [threading.Thread(target=one, args=(i,)) for i in range(COUNT)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print("round 1, %d at once: %s in %.1f s; .cache: %s" % (COUNT, tally(results), time.monotonic() - started,
                                                           mib(cache_bytes())))
    refused = [body.decode(errors="replace") for code, body in results if code != 200]
    if refused:
        print("  refusal text: %s" % refused[0])

    results = []
    started = time.monotonic()
    for _ in range(COUNT):
        results.append(compress())
    print("round 2, %d one after another: %s in %.1f s; .cache: %s" % (COUNT, tally(results),
                                                                       time.monotonic() - started, mib(cache_bytes())))
    refused = [body.decode(errors="replace") for code, body in results if code != 200]
    if refused:
        print("  refusal text: %s" % refused[0])
    after = cache_bytes()

    print("waiting %d s without requests ..." % WAIT)
    sys.stdout.flush()
    time.sleep(WAIT)
    print(".cache after %d rounds: %s; %d s later, without requests: %s" % (2, mib(after), WAIT, mib(cache_bytes())))
finally:
    if desk:
        desk.quit()
    shutil.rmtree(work, ignore_errors=True)
    net.down()
PY
