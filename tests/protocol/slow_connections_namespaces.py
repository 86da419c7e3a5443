"""Silent, trickling and slow connections against the real hub, in namespaces.

Host 1: harness "beta", the service under attack. Host 2: tests/support/
slowclients.py from sixteen addresses of its own: 256 silent connections, 256
that trickle an HTTP head, 256 that trickle a peer frame and 64 slow
downloads. Host 3: harness "alpha" and scripted peers, the legitimate side:
a long text, a 100 MiB file by each protocol and an HTTP request must get
through during the hold, intact. Then senders killed and frozen mid-file.
"""
import hashlib
import json
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from peertools import (Net, Peer, Scratch, check, harness_args, item_end, item_starts, last_json,  # noqa: E402
                       start_support, wait_until)

OPENING_S = 20  # beta's total deadline for a connection's opening
STALL_MS = 3000  # beta's no-progress time in the second part
SCRIPT_PORT = 7100
MIB = 1024 * 1024


def big_file(scratch, name, size, seed):
    path = os.path.join(scratch.tmp, name)
    block = hashlib.sha256(str(seed).encode()).digest() * (MIB // 32)
    with open(path, "wb") as f:
        for _ in range(size // MIB):
            f.write(block)
    return path


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(MIB), b""):
            h.update(chunk)
    return h.hexdigest()


def descriptors(peer):
    return len(os.listdir("/proc/%d/fd" % peer.proc.pid))


def http_get(net, host, ip, port, path):
    return subprocess.run(net.prefix(host) + ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                                              "--max-time", "30", "http://%s:%d%s" % (ip, port, path)],
                          capture_output=True, text=True).stdout


def attacker_addresses(net):
    base = net.addr(2).rsplit(".", 1)[0]
    sources = ["%s.%d" % (base, 100 + i) for i in range(16)]
    for a in sources:
        subprocess.run(net.prefix(2) + ["ip", "addr", "add", a + "/24", "dev", "eth0"], check=True)
    return sources


def test_hold(net, scratch, alpha, beta, sources):
    fds_before = descriptors(beta)
    port = beta.ready["tcpPort"]
    hold = start_support(net, 2, "slowclients.py", "hold", beta.ip, port, ",".join(sources),
                         256, 256, 256, 64, OPENING_S + 6)
    opened = json.loads(hold.stdout.readline())
    check(opened["open"] == 832, "832 slow connections are open")
    held_at = time.monotonic()
    time.sleep(1.5)

    stream_file = big_file(scratch, "stream100.bin", 100 * MIB, 1)
    legacy_file = big_file(scratch, "legacy100.bin", 100 * MIB, 2)
    started = time.monotonic()
    long_text = "d" * 900
    alpha.command("send", to=beta.key, text=long_text)
    alpha.command("sendFile", to=beta.key, paths=[stream_file])
    legacy = start_support(net, 3, "legacypeer.py", "send", beta.ip, port, alpha.ip, SCRIPT_PORT,
                           scratch.plan({"items": [{"type": 3003, "name": "legacy100.bin", "data": legacy_file}]}))
    code = http_get(net, 3, beta.ip, port, "/hello")
    http_took = time.monotonic() - started
    check(code.isdigit() and int(code) > 0, "an HTTP request is answered during the hold (%s)" % code)

    beta.wait_event("newMessage", lambda e: e["message"] == long_text, timeout=30)
    text_took = time.monotonic() - started
    got = item_starts(beta, True, 2, ["stream100.bin", "legacy100.bin"], timeout=30)
    ends = {name: item_end(beta, got[name], timeout=60) for name in got}
    files_took = time.monotonic() - started
    legacy_report = last_json(legacy.communicate(timeout=30)[0])
    print("during the hold: HTTP %.2f s, long text %.2f s, both files %.2f s"
          % (http_took, text_took, files_took), flush=True)
    check(time.monotonic() - held_at < OPENING_S,
          "all of it got through before the slow openings reached their deadline")
    recv = beta.recv
    check(ends["stream100.bin"]["completed"] and digest(os.path.join(recv, "stream100.bin")) == digest(stream_file),
          "a 100 MiB file by the stream protocol arrives intact")
    check(ends["legacy100.bin"]["completed"] and legacy_report["items"][0]["endByte"] == 2
          and digest(os.path.join(recv, "legacy100.bin")) == digest(legacy_file),
          "a 100 MiB file by the legacy protocol arrives intact")

    report = last_json(hold.communicate(timeout=OPENING_S + 30)[0])
    for kind in ("silent", "http", "peer"):
        closed = report["closed"][kind]
        check(report["open"][kind] == 0 and len(closed) == 256,
              "every %s connection was closed (%d)" % (kind, len(closed)))
        check(min(closed) >= OPENING_S - 1 and max(closed) <= OPENING_S + 4,
              "... by the opening deadline (%.1f-%.1f s), not per byte" % (min(closed), max(closed)))
    check(report["downloaded"] > 0, "the slow downloads were served")
    wait_until(lambda: descriptors(beta) <= fds_before + 2,
               "afterwards beta's descriptors are back where they were (%d)" % fds_before, 20)


def wait_progress(peer, start):
    peer.wait_event("recviceFileProgress", lambda e: e["uuid"] == start["uuid"], timeout=30)


def test_failed_senders(net, scratch, beta):
    port = beta.ready["tcpPort"]
    src = big_file(scratch, "again.bin", 40 * MIB, 3)
    senders = {
        "legacy": lambda plan: start_support(net, 3, "legacypeer.py", "send", beta.ip, port, net.addr(3),
                                             SCRIPT_PORT, scratch.plan(plan)),
        "stream": lambda plan: start_support(net, 3, "streampeer.py", "send", beta.ip, port, scratch.plan(plan)),
    }
    for protocol, start in senders.items():
        name = "%s-again.bin" % protocol
        item = {"type": 3003, "name": name, "data": src} if protocol == "legacy" else {"name": name, "data": src}
        for how in ("killed", "frozen"):
            sender = start({"items": [item], "chunk": MIB, "delay": 0.1})
            got = item_starts(beta, True, 1, [name], timeout=30)[name]
            wait_progress(beta, got)
            stopped = time.monotonic()
            os.kill(sender.pid, signal.SIGKILL if how == "killed" else signal.SIGSTOP)
            end = item_end(beta, got, timeout=STALL_MS / 1000 + 15)
            took = time.monotonic() - stopped
            check(not end["completed"], "%s sender %s mid-file: the item fails (%.1f s)" % (protocol, how, took))
            check(not os.path.exists(os.path.join(beta.recv, name)),
                  "... and no partial file keeps the real name")
            if how == "frozen":
                os.kill(sender.pid, signal.SIGKILL)
            sender.wait()
        sender = start({"items": [item]})
        got = item_starts(beta, True, 1, [name], timeout=30)[name]
        end = item_end(beta, got, timeout=60)
        sender.communicate(timeout=30)
        check(end["completed"] and digest(os.path.join(beta.recv, name)) == digest(src),
              "%s: the next transfer of the same file arrives intact under its name" % protocol)


def start_beta(net, harness, recv, extra):
    beta = Peer(net, 1, harness, "beta", ["--receive-folder", recv, "--first-bytes-timeout",
                                          str(OPENING_S * 1000), "--download-route",
                                          os.path.join(recv, "..", "download.bin")] + extra)
    beta.recv = recv
    return beta


def main():
    args = harness_args()
    net = Net(args.netns, "sc%d" % os.getpid(), 3)
    scratch = Scratch("qm-slow-")
    peers = []
    try:
        recv = os.path.join(scratch.tmp, "beta-recv")
        os.makedirs(recv)
        big_file(scratch, "download.bin", 8 * MIB, 4)
        sources = attacker_addresses(net)
        alpha = Peer(net, 3, args.harness, "alpha", ["--receive-folder", os.path.join(scratch.tmp, "alpha-recv")])
        beta = start_beta(net, args.harness, recv, [])
        peers = [alpha, beta]
        wait_until(lambda: beta.key in alpha.devices(), "alpha sees beta", 15)
        test_hold(net, scratch, alpha, beta, sources)
        beta.quit()
        beta = start_beta(net, args.harness, recv, ["--stall-timeout", str(STALL_MS)])
        peers.append(beta)
        test_failed_senders(net, scratch, beta)
        beta.quit()
        alpha.quit()
    finally:
        for p in peers:
            p.kill()
        net.down()
        scratch.remove()
    print("all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
