#!/usr/bin/env bash
# Runs every fuzzer of a fuzz build for a bounded time each, each in a network
# namespace of its own: the peer fuzzers open the peer service's sockets.
# Usage: fuzz/run.sh BUILD_DIR SECONDS [NAME]   (NAME: only that fuzzer)
set -euo pipefail
build=$1; seconds=${2:-60}; only=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
status=0
for f in "$build"/fuzz/fuzz_*; do
    # Executables only: the build also leaves fuzz_*_autogen folders here.
    [ -f "$f" ] && [ -x "$f" ] || continue
    name=$(basename "$f")
    [ -z "$only" ] || [ "$only" = "$name" ] || continue
    corpus="$build/fuzz/corpus/$name"
    mkdir -p "$corpus"
    [ -d "$here/corpus/$name" ] && cp -n "$here/corpus/$name"/* "$corpus"/ 2>/dev/null || true
    echo "== $name for ${seconds}s"
    # -rss_limit_mb: the stream receiver may hold a 2 MiB offer and its items.
    ASAN_OPTIONS=detect_leaks=0 unshare -n "$f" -max_total_time="$seconds" -rss_limit_mb=4096 \
        -print_final_stats=1 "$corpus" || status=1
done
exit $status
