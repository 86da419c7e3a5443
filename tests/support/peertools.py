"""Helpers for namespace tests that drive peerharness instances (Python 3).

Network: Net(tag, n) builds n hosts on one bridge with tests/support/netns.sh
and removes them on exit. Peer: one peerharness in one host, with its own HOME;
events are the JSON lines it prints, commands are JSON lines it reads.
Scripted datagrams: datagram() builds what a peer sends (magic + scrambled frame).
"""
import atexit
import json
import os
import queue
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time

MAGIC = b"vemt"
# BuildValues::scrambleKey (cmake/QuillmarBuildValues.cmake); override with
# QUILLMAR_SCRAMBLE_KEY when the build uses another one.
SCRAMBLE_KEY = int(os.environ.get("QUILLMAR_SCRAMBLE_KEY", "0x5A"), 0)


class Net:
    """Tags are a short word and the test's pid ("pn1234"): hosts that a run
    killed by a time-out left behind are removed by the next run (its pid is gone)."""

    def __init__(self, netns_script, tag, hosts):
        self.script = netns_script
        self.tag = tag
        self.hosts = hosts
        self._sweep()
        subprocess.run([self.script, "down", tag], check=False)
        subprocess.run([self.script, "up", tag, str(hosts)], check=True)
        atexit.register(self.down)
        for sig in (signal.SIGTERM, signal.SIGINT):
            signal.signal(sig, self._on_signal)

    def _sweep(self):
        word = re.match(r"[a-z]+", self.tag)
        if not word:
            return
        listing = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
        stale = set()
        for line in listing.splitlines():
            m = re.match(r"qm-(%s(\d+))-(?:h\d+|sw)\b" % word.group(0), line)
            if m and not os.path.exists("/proc/%s" % m.group(2)):
                stale.add(m.group(1))
        for tag in stale:
            subprocess.run([self.script, "down", tag], check=False)

    def _on_signal(self, signum, _frame):
        self.down()
        raise SystemExit(128 + signum)

    def addr(self, i, bridge=0):
        return subprocess.run([self.script, "addr", self.tag, str(i), str(bridge)], check=True,
                              capture_output=True, text=True).stdout.strip()

    def prefix(self, i):
        return [self.script, "exec", self.tag, str(i)]

    def down(self):
        subprocess.run([self.script, "down", self.tag], check=False)


class Peer:
    def __init__(self, net, host, harness, name, args=()):
        self.net = net
        self.host = host
        self.name = name
        self.home = tempfile.mkdtemp(prefix="qm-peer-%s-" % name)
        env = dict(os.environ, HOME=self.home)
        env.setdefault("QT_QPA_PLATFORM", "offscreen")
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        self.proc = subprocess.Popen(net.prefix(host) + [harness, "--name", name] + list(args),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env)
        self.events = queue.Queue()
        self.seen = []
        self.stderr = []
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self._read_err, daemon=True).start()
        self.ready = self.wait_event("ready", timeout=30)
        self.ip = net.addr(host)
        self.key = "%s:%d" % (self.ip, self.ready["tcpPort"])
        self.id = self.ready["id"]

    def _read(self):
        for line in self.proc.stdout:
            try:
                self.events.put(json.loads(line))
            except ValueError:
                self.events.put({"event": "garbage", "line": line.decode(errors="replace")})
        self.events.put({"event": "eof"})

    def _read_err(self):
        for line in self.proc.stderr:
            self.stderr.append(line.decode(errors="replace"))

    def command(self, cmd, **fields):
        fields["cmd"] = cmd
        self.proc.stdin.write((json.dumps(fields) + "\n").encode())
        self.proc.stdin.flush()

    def wait_event(self, kind, pred=lambda e: True, timeout=10.0):
        """The next event of that kind matching pred (earlier ones are kept)."""
        for e in self.seen:
            if e.get("event") == kind and pred(e):
                self.seen.remove(e)
                return e
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("%s: no %s event in %.1f s; stderr:\n%s"
                                     % (self.name, kind, timeout, "".join(self.stderr[-30:])))
            try:
                e = self.events.get(timeout=left)
            except queue.Empty:
                continue
            if e.get("event") == kind and pred(e):
                return e
            if e.get("event") == "eof" and kind != "eof":
                raise AssertionError("%s ended; stderr:\n%s" % (self.name, "".join(self.stderr[-30:])))
            self.seen.append(e)

    def no_event(self, kind, pred=lambda e: True, within=2.0):
        try:
            e = self.wait_event(kind, pred, timeout=within)
        except AssertionError:
            return
        raise AssertionError("%s: unexpected %s event %r" % (self.name, kind, e))

    def devices(self):
        self.command("list")
        return {d["key"]: d for d in self.wait_event("devices")["devices"]}

    def volume(self):
        self.command("volume")
        return self.wait_event("volume")

    def quit(self, timeout=20):
        if self.proc.poll() is None:
            self.command("quit")
            self.wait_event("bye", timeout=timeout)
            self.proc.wait(timeout=timeout)
        shutil.rmtree(self.home, ignore_errors=True)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.home, ignore_errors=True)


def scramble(frame):
    return bytes((((b - 1) & 0xFF) ^ SCRAMBLE_KEY) for b in frame)


def unscramble(frame):
    return bytes((((b ^ SCRAMBLE_KEY) + 1) & 0xFF) for b in frame)


def text(s):
    raw = s.encode() if isinstance(s, str) else s
    return struct.pack(">i", len(raw)) + raw


def identity(ip, port=5856, name="script", mode=1, dev_id="feedfacefeedfacefeedfacefeedface-4",
             data_version=3, battery=50, charge=0):
    return (struct.pack(">i", port) + text(ip) + text(name) + struct.pack(">i", mode) + text(dev_id)
            + struct.pack(">iib", data_version, battery, charge))


def frame(cmd, payload, count=0):
    return struct.pack(">iii", cmd, count, len(payload)) + payload


def datagram(cmd, payload):
    return MAGIC + scramble(frame(cmd, payload))


def parse_datagram(data):
    """(cmd, identity dict) of a received datagram, or None."""
    if len(data) < 16 or data[:4] != MAGIC:
        return None
    f = unscramble(data[4:])
    cmd, _count, _length = struct.unpack(">iii", f[:12])
    at = 12

    def take_int():
        nonlocal at
        v = struct.unpack(">i", f[at:at + 4])[0]
        at += 4
        return v

    def take_text():
        nonlocal at
        n = take_int()
        v = f[at:at + n].decode(errors="replace")
        at += max(n, 0)
        return v

    who = {"port": take_int(), "ip": take_text(), "name": take_text(), "mode": take_int(),
           "id": take_text(), "dataVersion": take_int()}
    return cmd, who
