#!/usr/bin/env bash
# The web service over loopback: a 1 GiB upload through "/uploadFile" beside a
# 1 GiB download of the same file (goal: upload at least 0.7 of the download
# rate); an archive of a 1 GiB folder of mixed files by "/compressFiles" beside
# `zip -6 -r` of the same folder (goal: at least 0.9 of its speed); the
# listing of a folder of 10,000 files by "/files".
# Usage: bench/bench_web.sh BENCH_BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: bench_web.sh BENCH_BUILD_DIR}" && pwd)
server_bin="$build/bench/webbench_server"
[ -x "$server_bin" ] || { echo "bench_web: $server_bin not built" >&2; exit 1; }

work=$(mktemp -d /tmp/bench_web.XXXXXX)
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    [ -n "$server_pid" ] && wait "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home" "$work/recv/.cache" "$work/files" "$work/mixed" "$work/many"
mkfifo "$work/in"
HOME="$work/home" QT_QPA_PLATFORM=offscreen "$server_bin" "$work/recv/" < "$work/in" > "$work/port" &
server_pid=$!
exec 3> "$work/in" # the server runs while this stays open
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(head -1 "$work/port")
base="http://127.0.0.1:$port"

seconds() { python3 -c 'import sys; print("%.3f" % (float(sys.argv[2]) - float(sys.argv[1])))' "$1" "$2"; }
now() { date +%s.%N; }
ratio() { python3 -c 'import sys; print("%.2f" % (float(sys.argv[1]) / float(sys.argv[2])))' "$1" "$2"; }

# ---- upload beside download ----
dd if=/dev/urandom of="$work/files/big.bin" bs=1M count=1024 status=none
cat "$work/files/big.bin" > /dev/null
path=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$work/files/big.bin")
# Best of three each, taken in turns, so that the load of a shared machine
# weighs on both alike. "Expect:" off: curl would otherwise wait a second for
# a "100 Continue" before the body (browsers do not ask for one).
down=; up=
for _ in 1 2 3; do
    t0=$(now)
    curl -s -o /dev/null "$base/file/big.bin?path=$path"
    t1=$(now)
    curl -s -o /dev/null -H 'Expect:' -F "file=@$work/files/big.bin" "$base/uploadFile"
    t2=$(now)
    down=$(python3 -c "print(min(float('${down:-1e9}'), $(seconds "$t0" "$t1")))")
    up=$(python3 -c "print(min(float('${up:-1e9}'), $(seconds "$t1" "$t2")))")
    rm -rf "$work/recv/网页收到的文件"
done
down_rate=$(python3 -c "print('%.0f' % (1024 / $down))")
up_rate=$(python3 -c "print('%.0f' % (1024 / $up))")
echo "download 1 GiB: ${down} s (${down_rate} MiB/s); upload 1 GiB to disk: ${up} s (${up_rate} MiB/s)"
echo "upload / download rate: $(ratio "$down" "$up") (goal >= 0.70)"

# ---- archive beside zip -6 -r ----
# Mixed: a third incompressible, a third text, a third many small text files.
python3 - "$work/mixed" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(1)
words = [("".join(rnd.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(2, 9)))).encode()
         for _ in range(5000)]
def text(size):
    out = bytearray()
    while len(out) < size:
        out += b" ".join(rnd.choice(words) for _ in range(200)) + b"\n"
    return bytes(out[:size])
os.makedirs(os.path.join(root, "random"))
for i in range(8):
    with open(os.path.join(root, "random", "r%d.bin" % i), "wb") as f:
        f.write(os.urandom(44 << 20))
os.makedirs(os.path.join(root, "text"))
block = text(4 << 20)
for i in range(8):
    with open(os.path.join(root, "text", "t%d.txt" % i), "wb") as f:
        for _ in range(11):
            f.write(block)
for d in range(30):
    sub = os.path.join(root, "small", "d%d" % d)
    os.makedirs(sub)
    for i in range(100):
        with open(os.path.join(sub, "s%d.txt" % i), "wb") as f:
            f.write(text(rnd.randint(20000, 220000)))
PY
du -sh "$work/mixed" | cut -f1 | sed 's/^/mixed folder: /'
cat $(find "$work/mixed" -type f) > /dev/null
ours=; theirs=
for _ in 1 2; do
    t0=$(now)
    name=$(curl -s -X POST -H 'Content-Type: application/json' --data "{\"list\":[\"$work/mixed\"]}" \
        "$base/compressFiles" | python3 -c 'import json, sys; print(json.load(sys.stdin)["tempFile"])')
    t1=$(now)
    rm -f "$work/reference.zip"
    (cd "$work" && zip -6 -r -q "$work/reference.zip" mixed)
    t2=$(now)
    ours=$(python3 -c "print(min(float('${ours:-1e9}'), $(seconds "$t0" "$t1")))")
    theirs=$(python3 -c "print(min(float('${theirs:-1e9}'), $(seconds "$t1" "$t2")))")
    size=$(du -m "$work/recv/.cache/$name" | cut -f1)
    rm -f "$work/recv/.cache/$name"
done
echo "archive by /compressFiles: ${ours} s (${size} MiB); zip -6 -r: ${theirs} s ($(du -m "$work/reference.zip" | cut -f1) MiB)"
echo "archive speed / zip -6 -r speed: $(ratio "$theirs" "$ours") (goal >= 0.90)"
rm -rf "$work/mixed" "$work/reference.zip"

# ---- listing of 10,000 files ----
python3 -c '
import os, sys
for i in range(10000):
    open(os.path.join(sys.argv[1], "file-%05d.txt" % i), "w").close()' "$work/many"
best=
for _ in 1 2 3 4 5; do
    t0=$(now)
    rows=$(curl -s -X POST --data "{\"path\":\"$work/many\"}" "$base/files" |
        python3 -c 'import json, sys; print(len(json.load(sys.stdin)["list"]))')
    t1=$(now)
    s=$(seconds "$t0" "$t1")
    best=$(python3 -c "print(min(float('${best:-1e9}'), $s))")
done
echo "listing of 10,000 files: ${rows} rows, best of 5: ${best} s"
