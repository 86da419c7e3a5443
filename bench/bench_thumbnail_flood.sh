#!/usr/bin/env bash
# Thumbnails under a flood: a headless peer with the web service
# (tests/support/peerharness) in a network namespace of its own (`unshare -n`),
# its gallery folder holding 128 large pictures whose decode holds far more
# than their thumbnail, each kind as 64 hard links of one file:
# - standard: 64 interlaced PNG and 64 BMP of 5600x5600, decoded whole;
# - hostile: 64 palette PNG of 5600x5600 (decoded whole, 30 MiB, then copied
#   into 32 bits for the scaler) and 64 baseline JPEG of 8000x8000 scanned
#   component by component (every coefficient held until the last scan,
#   366 MiB, whatever size it is read at).
# One host fires 128 "/imageload/*" requests at once, 16 from each of
# 8 loopback addresses (127.0.0.2-9): first one request per picture, then the
# same 128 again, then 128 for one picture that no one asked for yet. For each
# wave: the peer's peak RSS above idle (VmHWM of /proc/PID/status, reset with
# clear_refs before the wave; goal: below 1 GiB), the answers by status
# (goal: every request answered), and the time to the last answer. After the
# waves: what the peer still holds above idle once the flood is over.
# Needs root (unshare) and the harness of a bench build.
# Usage: bench/bench_thumbnail_flood.sh BUILD_DIR [standard|hostile]
set -euo pipefail
build=$(cd "${1:?usage: bench_thumbnail_flood.sh BUILD_DIR [standard|hostile]}" && pwd)
mode=${2:-standard}
case $mode in
standard | hostile) ;;
*)
    echo "bench_thumbnail_flood: unknown mode $mode (standard or hostile)" >&2
    exit 2
    ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
. "$here/harness.sh"
bench_harness bench_thumbnail_flood "$build"
exec unshare -n python3 - "$harness" "$here/../tests/support" "$mode" <<'PY'
import collections, json, os, shutil, socket, struct, subprocess, sys, tempfile, threading, time, zlib

harness, support, mode = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3]
sys.path.insert(0, support)
from peertools import proc_status as status  # noqa: E402

SIDE = 5600
JPEG_SIDE = 8000
LINKS = 64
SOURCES = ["127.0.0.%d" % i for i in range(2, 10)]
PER_SOURCE = 16
PORT = 25871
MIB = 1024 * 1024


def colour(y):
    return bytes(((y * 7) % 256, (y * 3 + 80) % 256, (255 - y) % 256))


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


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


def write_palette_png(path, side):
    # 256 colours, one index per pixel, each row of one index.
    z = zlib.compressobj(6)
    data = [z.compress(b"\0" + bytes((y % 256,)) * side) for y in range(side)]
    data.append(z.flush())
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 3, 0, 0, 0)))
        f.write(chunk(b"PLTE", b"".join(colour(i) for i in range(256))))
        f.write(chunk(b"IDAT", b"".join(data)))
        f.write(chunk(b"IEND", b""))


def write_component_scanned_jpeg(path, side):
    # Baseline, three components at full resolution, one scan for each: the
    # decoder keeps all coefficients until the last scan. Every block is flat
    # (DC difference 0, then end of block), and both Huffman tables give that
    # symbol the one-bit code 0: a block is two zero bits.
    def segment(marker, body):
        return b"\xff" + bytes((marker,)) + struct.pack(">H", len(body) + 2) + body

    bits = ((side + 7) // 8) ** 2 * 2
    data = b"\0" * (bits // 8) + (bytes((0xFF >> (bits % 8),)) if bits % 8 else b"")
    one_code = b"\x01" + b"\0" * 15 + b"\0"  # one code of length 1, for symbol 0
    with open(path, "wb") as f:
        f.write(b"\xff\xd8" + segment(0xDB, b"\0" + b"\x01" * 64))
        f.write(segment(0xC0, struct.pack(">BHHB", 8, side, side, 3) +
                        b"".join(bytes((c, 0x11, 0)) for c in (1, 2, 3))))
        f.write(segment(0xC4, b"\x00" + one_code + b"\x10" + one_code))
        for c in (1, 2, 3):
            f.write(segment(0xDA, bytes((1, c, 0x00, 0, 63, 0))) + data)
        f.write(b"\xff\xd9")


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
    # Per mode: the two folders of 64 pictures (name, file name, writer, what
    # it is), and the folder of the one picture of the last wave.
    kinds = {
        "standard": [("png", "p%d.png", lambda path: write_interlaced_png(path, SIDE), "interlaced PNG"),
                     ("bmp", "b%d.bmp", lambda path: write_bmp(path, SIDE), "BMP")],
        "hostile": [("png", "p%d.png", lambda path: write_palette_png(path, SIDE), "palette PNG"),
                    ("jpg", "j%d.jpg", lambda path: write_component_scanned_jpeg(path, JPEG_SIDE),
                     "component-scanned JPEG")],
    }[mode]
    for d in (os.path.join(home, ".Quillmar"), os.path.join(home, ".config"), os.path.join(pictures, "single"),
              os.path.join(pictures, "warm"), os.path.join(home, "recv")):
        os.makedirs(d)
    with open(os.path.join(home, ".Quillmar", "config.ini"), "w") as f:
        f.write("[General]\nuserName=thumbs\nfilePath=%s\nweb_service=true\nopen_web_service=true\n"
                "contextMenu=false\ntcpPort=%d\nudpPort=%d\n" % (os.path.join(home, "recv"), PORT, PORT + 1))
    with open(os.path.join(home, ".config", "user-dirs.dirs"), "w") as f:
        f.write('XDG_PICTURES_DIR="%s"\nXDG_VIDEOS_DIR="%s"\n' % (pictures, os.path.join(home, "NoVideos")))
    made = time.monotonic()
    described = []
    for folder, name, write, what in kinds:
        os.makedirs(os.path.join(pictures, folder))
        first = os.path.join(pictures, folder, name % 0)
        write(first)
        for i in range(1, LINKS):
            os.link(first, os.path.join(pictures, folder, name % i))
        described.append("%d %s (%.1f MiB)" % (LINKS, what, os.path.getsize(first) / MIB))
    # The last wave's picture: a copy of the first kind's that no one asked for yet.
    shutil.copy(os.path.join(pictures, kinds[0][0], kinds[0][1] % 0),
                os.path.join(pictures, "single", "one" + os.path.splitext(kinds[0][1])[1]))
    write_bmp(os.path.join(pictures, "warm", "w.bmp"), 64)
    print("%s pictures: %s, made in %.1f s" % (mode, " and ".join(described), time.monotonic() - made), flush=True)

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
    pictures_128 = [x for pair in zip(indexes[kinds[0][0]], indexes[kinds[1][0]]) for x in pair]
    targets = ["/imageload/x?index=%d" % i for i in pictures_128]
    # Image plugins loaded, a worker pool grown and shrunk: what serving costs once.
    request(SOURCES[0], "/imageload/x?index=%d" % indexes["warm"][0])
    time.sleep(12)
    before = status(peer.pid, "VmRSS")
    peaks = [wave(peer.pid, "128 pictures, one request each", targets),
             wave(peer.pid, "the same 128 again", targets)]
    time.sleep(1)
    wave(peer.pid, "128 requests for one new picture",
         ["/imageload/x?index=%d" % indexes["single"][0]] * len(targets))
    # Idle workers have ended by then, as after the warm-up.
    time.sleep(12)
    if os.path.exists("/proc/%d" % peer.pid):
        after = status(peer.pid, "VmRSS")
        print("after the flood: RSS %.0f MiB, %.0f MiB above idle before it"
              % (after / 1024, max(after - before, 0) / 1024))
    else:
        print("the peer ended during the flood")
    print("goal: peak below 1024 MiB above idle, every request answered, little held after; machine load %s"
          % " ".join(open("/proc/loadavg").read().split()[:3]))
finally:
    if peer:
        peer.kill()
        peer.wait()
    shutil.rmtree(work, ignore_errors=True)
PY
