#!/usr/bin/env bash
# Thumbnails under a flood: a headless peer with the web service
# (tests/support/peerharness) in a network namespace of its own (`unshare -n`),
# its gallery folder holding 128 pictures of 5600x5600 that have no
# reduced-size decode (64 names of one interlaced PNG, 64 of one BMP, as hard
# links). One host fires 128 "/imageload/*" requests at once, 16 from each of
# 8 loopback addresses (127.0.0.2-9): first one request per picture, then the
# same 128 again, then 128 for one picture that no one asked for yet. For each
# wave: the peer's peak RSS above idle (VmHWM of /proc/PID/status, reset with
# clear_refs before the wave; goal: below 1 GiB), the answers by status
# (goal: every request answered), and the time to the last answer.
# Needs root (unshare) and the harness of a bench build.
# Usage: bench/bench_thumbnail_flood.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: bench_thumbnail_flood.sh BUILD_DIR}" && pwd)
harness=$build/tests/protocol/peerharness
if [ ! -x "$harness" ]; then
    echo "bench_thumbnail_flood: $harness is missing (build with tests on)" >&2
    exit 1
fi
here=$(cd "$(dirname "$0")" && pwd)
exec unshare -n python3 - "$harness" "$here/../tests/support" <<'PY'
import collections, json, os, shutil, socket, struct, subprocess, sys, tempfile, threading, time, zlib

harness, support = sys.argv[1], os.path.abspath(sys.argv[2])
sys.path.insert(0, support)
from peertools import proc_status as status  # noqa: E402

SIDE = 5600
LINKS = 64
SOURCES = ["127.0.0.%d" % i for i in range(2, 10)]
PER_SOURCE = 16
PORT = 25871
MIB = 1024 * 1024


def colour(y):
    return bytes(((y * 7) % 256, (y * 3 + 80) % 256, (255 - y) % 256))


def write_interlaced_png(path, side):
    # Adam7: seven passes over sub-grids; every row filter type 0.
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
    z = zlib.compressobj(6)
    data = []
    for x0, y0, dx, dy in passes:
        width = (side - x0 + dx - 1) // dx
        if width <= 0:
            continue
        for y in range(y0, side, dy):
            data.append(z.compress(b"\0" + colour(y) * width))
    data.append(z.flush())

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 1)))
        f.write(chunk(b"IDAT", b"".join(data)))
        f.write(chunk(b"IEND", b""))


def write_bmp(path, side):
    row = side * 3
    pad = (4 - row % 4) % 4
    image = (row + pad) * side
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 54 + image, 0, 0, 54))
        f.write(struct.pack("<IiiHHIIiiII", 40, side, side, 1, 24, 0, image, 2835, 2835, 0, 0))
        for y in range(side):
            f.write(colour(y)[::-1] * side + b"\0" * pad)


def exchange(data, source=None, timeout=300):
    """Sends one request to the peer and reads the answer until it closes."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    try:
        if source:
            s.bind((source, 0))
        s.connect(("127.0.0.1", PORT))
        s.sendall(data)
        got = b""
        while True:
            piece = s.recv(65536)
            if not piece:
                return got
            got += piece
    finally:
        s.close()


def request(source, target):
    try:
        got = exchange(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % target).encode(), source)
    except OSError as e:
        return type(e).__name__, b""
    line = got.split(b"\r\n", 1)[0].decode(errors="replace")
    return (line.split(" ")[1] if line.startswith("HTTP/") else "none"), got.partition(b"\r\n\r\n")[2]


def post_json(path, body):
    payload = json.dumps(body).encode()
    got = exchange(b"POST %s HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % (path.encode(), len(payload)) + payload,
                   timeout=30)
    return json.loads(got.partition(b"\r\n\r\n")[2] or b"null")


def wave(pid, name, targets):
    with open("/proc/%d/clear_refs" % pid, "w") as f:
        f.write("5")  # VmHWM starts again from the current RSS
    idle = status(pid, "VmRSS")
    answers = [None] * len(targets)
    start = threading.Barrier(len(targets) + 1)

    def one(i):
        start.wait()
        answers[i] = request(SOURCES[i % len(SOURCES)], targets[i])

    threads = [threading.Thread(target=one, args=(i,)) for i in range(len(targets))]
    for t in threads:
        t.start()
    start.wait()
    began = time.monotonic()
    most_threads = 0
    while any(t.is_alive() for t in threads):
        most_threads = max(most_threads, status(pid, "Threads"))
        time.sleep(0.05)
    took = time.monotonic() - began
    peak = status(pid, "VmHWM")
    counts = collections.Counter(code for code, _ in answers)
    ok = [body for code, body in answers if code == "200"]
    thumbnails = sum(1 for body in ok if body.startswith(b"\xff\xd8"))
    print("%-34s peak %6.0f MiB above idle (idle %4.0f MiB, peak %5.0f MiB), answers %s, %d JPEG, "
          "last after %.1f s, up to %d threads"
          % (name, max(peak - idle, 0) / 1024, idle / 1024, peak / 1024,
             " ".join("%s: %d" % kv for kv in sorted(counts.items())), thumbnails, took, most_threads), flush=True)
    return peak - idle


work = tempfile.mkdtemp(prefix="qm-bench-thumbs-")
peer = None
try:
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    home = os.path.join(work, "home")
    pictures = os.path.join(work, "Pictures")
    for d in (os.path.join(home, ".Quillmar"), os.path.join(home, ".config"), os.path.join(pictures, "bmp"),
              os.path.join(pictures, "png"), os.path.join(pictures, "single"), os.path.join(pictures, "warm"), os.path.join(home, "recv")):
        os.makedirs(d)
    with open(os.path.join(home, ".Quillmar", "config.ini"), "w") as f:
        f.write("[General]\nuserName=thumbs\nfilePath=%s\nweb_service=true\nopen_web_service=true\n"
                "contextMenu=false\ntcpPort=%d\nudpPort=%d\n" % (os.path.join(home, "recv"), PORT, PORT + 1))
    with open(os.path.join(home, ".config", "user-dirs.dirs"), "w") as f:
        f.write('XDG_PICTURES_DIR="%s"\nXDG_VIDEOS_DIR="%s"\n' % (pictures, os.path.join(home, "NoVideos")))
    made = time.monotonic()
    write_interlaced_png(os.path.join(pictures, "png", "p0.png"), SIDE)
    write_bmp(os.path.join(pictures, "bmp", "b0.bmp"), SIDE)
    shutil.copy(os.path.join(pictures, "png", "p0.png"), os.path.join(pictures, "single", "one.png"))
    write_bmp(os.path.join(pictures, "warm", "w.bmp"), 64)
    for i in range(1, LINKS):
        os.link(os.path.join(pictures, "png", "p0.png"), os.path.join(pictures, "png", "p%d.png" % i))
        os.link(os.path.join(pictures, "bmp", "b0.bmp"), os.path.join(pictures, "bmp", "b%d.bmp" % i))
    print("pictures: %d interlaced PNG (%.1f MiB) and %d BMP (%.1f MiB) of %dx%d, made in %.1f s"
          % (LINKS, os.path.getsize(os.path.join(pictures, "png", "p0.png")) / MIB, LINKS,
             os.path.getsize(os.path.join(pictures, "bmp", "b0.bmp")) / MIB, SIDE, SIDE,
             time.monotonic() - made), flush=True)

    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), QT_QPA_PLATFORM="offscreen",
               XDG_RUNTIME_DIR=home)
    peer = subprocess.Popen([harness, "--name", "thumbs", "--web-service", "1"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    ready = json.loads(peer.stdout.readline())
    assert ready.get("event") == "ready", ready
    deadline = time.monotonic() + 60
    folders = []
    while len(folders) < 4 and time.monotonic() < deadline:
        folders = post_json("/media", {"folderIndex": -1}) or []
        time.sleep(0.2)
    assert len(folders) == 4, folders
    indexes = {}
    for folder in folders:
        kind = folder["name"].split("(")[0]
        indexes[kind] = [p["index"] for p in post_json("/media", {"folderIndex": folder["index"]})]
    pictures_128 = [x for pair in zip(indexes["png"], indexes["bmp"]) for x in pair]
    targets = ["/imageload/x?index=%d" % i for i in pictures_128]
    # Image plugins loaded, a worker pool grown and shrunk: what serving costs once.
    request(SOURCES[0], "/imageload/x?index=%d" % indexes["warm"][0])
    time.sleep(12)
    peaks = [wave(peer.pid, "128 pictures, one request each", targets),
             wave(peer.pid, "the same 128 again", targets)]
    time.sleep(1)
    wave(peer.pid, "128 requests for one new picture",
         ["/imageload/x?index=%d" % indexes["single"][0]] * len(targets))
    if os.path.exists("/proc/%d" % peer.pid):
        print("peer still running; RSS now %.0f MiB" % (status(peer.pid, "VmRSS") / 1024))
    print("goal: peak below 1024 MiB above idle, every request answered; machine load %s"
          % " ".join(open("/proc/loadavg").read().split()[:3]))
finally:
    if peer:
        peer.kill()
        peer.wait()
    shutil.rmtree(work, ignore_errors=True)
PY
