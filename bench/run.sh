#!/usr/bin/env bash
# Runs every benchmark of a bench build, then the scripted ones.
# Usage: bench/run.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
for b in "$build"/bench/bench_*; do
    [ -f "$b" ] && [ -x "$b" ] || continue
    echo "== $(basename "$b")"
    "$b"
done
for s in "$here"/bench_*.sh; do
    [ -f "$s" ] || continue
    echo "== $(basename "$s")"
    bash "$s" "$build"
done
echo "== bench_thumbnail_flood.sh hostile"
bash "$here/bench_thumbnail_flood.sh" "$build" hostile
