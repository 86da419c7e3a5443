"""Helpers for namespace tests that drive peerharness instances (Python 3).

Network: Net(tag, n) builds n hosts on one bridge with tests/support/netns.sh
and removes them on exit. Peer: one peerharness in one host, with its own HOME;
events are the JSON lines it prints, commands are JSON lines it reads.
Scripted datagrams: datagram() builds what a peer sends (magic + scrambled frame).
Scripts: run_support()/start_support() run one of this folder's scripts in a host.
Processes: proc_status() reads a field of /proc/PID/status (memory, threads).
Transfers: item_starts()/item_end() follow the transfer events of one side.
"""
import argparse
import atexit
import json
import os
import queue
import random
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

SUPPORT = os.path.dirname(os.path.abspath(__file__))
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


def harness_args():
    """The command line every namespace test gets from CMake."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--harness", required=True)
    parser.add_argument("--netns", required=True)
    return parser.parse_args()


def check(condition, what):
    if not condition:
        raise AssertionError(what)
    print("ok -", what, flush=True)


def poll(probe, timeout, step=0.2):
    """True as soon as probe() holds, False when timeout seconds passed without."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if probe():
            return True
        time.sleep(step)
    return False


def wait_until(probe, what, timeout):
    if not poll(probe, timeout):
        raise AssertionError(what)
    print("ok -", what, flush=True)


def data(seed, size):
    return random.Random(seed).randbytes(size)


def read(path):
    """The file's bytes, or None where it cannot be read."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def write_tree(root, contents):
    """Writes {relative path: bytes} below root, making the folders."""
    for rel, content in contents.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)


class Scratch:
    """A temporary folder for a test's source files and scripted plans."""

    def __init__(self, prefix):
        self.tmp = tempfile.mkdtemp(prefix=prefix)
        self.count = 0

    def file(self, name, content):
        write_tree(os.path.join(self.tmp, "src"), {name: content})
        return os.path.join(self.tmp, "src", name)

    def plan(self, plan):
        self.count += 1
        path = os.path.join(self.tmp, "plan%d.json" % self.count)
        with open(path, "w") as f:
            json.dump(plan, f)
        return path

    def remove(self):
        shutil.rmtree(self.tmp, ignore_errors=True)


def proc_status(pid, key):
    """A field of /proc/PID/status as its number (kB for the memory ones), 0 when absent."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def last_json(out):
    """Support scripts report on their last line of output, as JSON."""
    return json.loads(out.strip().splitlines()[-1])


def support_command(net, host, script, *args):
    return net.prefix(host) + [sys.executable, os.path.join(SUPPORT, script)] + [str(a) for a in args]


def run_support(net, host, script, *args, timeout=30):
    """Runs a script of this folder in a host to its end; its output."""
    return subprocess.run(support_command(net, host, script, *args), check=True, capture_output=True,
                          text=True, timeout=timeout).stdout


def start_support(net, host, script, *args):
    """Starts a script of this folder in a host; its output is a text pipe."""
    return subprocess.Popen(support_command(net, host, script, *args), stdout=subprocess.PIPE, text=True)


def item_starts(peer, left, count, names=None, timeout=30):
    """The next count recviceFile events of one side (left: received), by name;
    with names, only those."""
    out = {}
    for _ in range(count):
        e = peer.wait_event("recviceFile", lambda e: e["left"] == left and (names is None or e["message"] in names),
                            timeout=timeout)
        out[e["message"]] = e
    return out


def item_end(peer, start, timeout):
    """The recviceFileSuccess event that ends the item of that recviceFile event."""
    return peer.wait_event("recviceFileSuccess", lambda e: e["uuid"] == start["uuid"], timeout=timeout)


def hostile_names(recv):
    """(sibling, names): names a sender may use to climb out of the receive
    folder recv; sibling is the folder beside it that shares its prefix."""
    sibling = os.path.basename(recv) + "SIBLING"
    return sibling, ["../x", "a/../../x", "/abs/x", "sub/../../x", "../%s/x" % sibling, "n\u0000x", "n" * 300, ".."]


def outside_untouched(recv, sibling):
    """Nothing that hostile_names() could reach outside recv exists."""
    parent = os.path.dirname(recv)
    return (not os.path.exists(os.path.join(parent, "x")) and not os.path.exists(os.path.join(parent, sibling))
            and not os.path.exists("/abs/x"))
