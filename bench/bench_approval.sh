#!/usr/bin/env bash
# A browser address with its access question open on the desktop sends
# 100,000 "/initConfig" (goal: the headless peer's memory does not grow); then
# the desktop agrees and the token store is counted (goal: one token stored).
# Prints the peer's RSS, VmHWM and threads before and after the flood; before
# is taken once as many again have warmed up the pool's workers and the
# allocator. Needs root (ip netns) and the harness of a bench build.
# Usage: bench/bench_approval.sh BUILD_DIR [REQUESTS]
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/harness.sh"
bench_harness bench_approval "$build"
exec python3 - "$harness" "$here/../tests/support" "${2:-100000}" <<'PY'
import json, os, sqlite3, subprocess, sys, time

harness, support, requests = sys.argv[1], os.path.abspath(sys.argv[2]), int(sys.argv[3])
# As many again first, so that the workers and the allocator are warm.
WARM = requests
sys.path.insert(0, support)
from peertools import Net, Peer, proc_status  # noqa: E402

net = Net(os.path.join(support, "netns.sh"), "ba%d" % os.getpid(), 2)
peer = None

# Runs in the browser's host: `requests` first visits without a token, from
# 16 connections at a time, as fast as the desktop answers them.
FLOOD = r'''
import socket, sys, threading
ip, port, total = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
request = ("POST /initConfig HTTP/1.1\r\nHost: %s:%d\r\nContent-Length: 10\r\n\r\n{\"test\":1}" % (ip, port)).encode()
left = [total]
failed = [0]
lock = threading.Lock()
def visit():
    while True:
        with lock:
            if left[0] == 0:
                return
            left[0] -= 1
        try:
            with socket.create_connection((ip, port), timeout=30) as s:
                s.sendall(request)
                answer = b""
                while True:
                    piece = s.recv(65536)
                    if not piece:
                        break
                    answer += piece
            if not answer.startswith(b"HTTP/1.1 200"):
                raise OSError(answer[:40])
        except OSError:
            with lock:
                failed[0] += 1
workers = [threading.Thread(target=visit) for _ in range(16)]
for w in workers:
    w.start()
for w in workers:
    w.join()
print(failed[0])
'''


def memory(pid):
    return "RSS %.1f MiB, VmHWM %.1f MiB, %d threads" % (
        proc_status(pid, "VmRSS") / 1024, proc_status(pid, "VmHWM") / 1024, proc_status(pid, "Threads"))


def first_visit(ip, port):
    out = subprocess.run(net.prefix(2) + ["curl", "-s", "--max-time", "30", "-X", "POST", "-d", '{"test":1}',
                                          "http://%s:%d/initConfig" % (ip, port)],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)["token"]


try:
    peer = Peer(net, 1, harness, "desk")
    port = peer.ready["tcpPort"]
    first_visit(peer.ip, port)
    asked = peer.wait_event("newWebClient")

    def flood(count):
        return subprocess.run(net.prefix(2) + [sys.executable, "-c", FLOOD, peer.ip, str(port), str(count)],
                              check=True, capture_output=True, text=True).stdout.strip()

    flood(WARM)
    time.sleep(1)
    before = memory(peer.proc.pid)
    started = time.monotonic()
    failed = flood(requests)
    took = time.monotonic() - started
    time.sleep(1)
    after = memory(peer.proc.pid)
    print("%d /initConfig from %s with its question open (after %d to warm up): %.1f s, %s failed"
          % (requests, asked["ip"], WARM, took, failed))
    print("memory before: %s" % before)
    print("memory after:  %s" % after)
    # A question left unanswered for its lifetime is asked again: the desktop answers the last one.
    questions = 1
    while True:
        try:
            asked = peer.wait_event("newWebClient", timeout=0.5)
            questions += 1
        except AssertionError:
            break
    started = time.monotonic()
    peer.command("approveWebClient", token=asked["token"], ip=asked["ip"])
    peer.wait_event("approved", timeout=900)
    db = sqlite3.connect(os.path.join(peer.home, ".Quillmar", "token_list_new.db"), timeout=10)
    stored = db.execute("SELECT COUNT(*) FROM token").fetchone()[0]
    print("questions asked: %d; approving the last stored %d token(s) in %.1f s; memory then: %s"
          % (questions, stored, time.monotonic() - started, memory(peer.proc.pid)))
finally:
    if peer:
        peer.kill()
    net.down()
PY
