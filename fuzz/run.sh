#!/usr/bin/env bash
# Runs every fuzzer of a fuzz build for a bounded time each.
# Usage: fuzz/run.sh BUILD_DIR SECONDS
set -euo pipefail
build=$1; seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
status=0
for f in "$build"/fuzz/fuzz_*; do
    # Executables only: the build also leaves fuzz_*_autogen folders here.
    [ -f "$f" ] && [ -x "$f" ] || continue
    name=$(basename "$f")
    corpus="$build/fuzz/corpus/$name"
    mkdir -p "$corpus"
    [ -d "$here/corpus/$name" ] && cp -n "$here/corpus/$name"/* "$corpus"/ 2>/dev/null || true
    echo "== $name for ${seconds}s"
    ASAN_OPTIONS=detect_leaks=0 "$f" -max_total_time="$seconds" -print_final_stats=1 "$corpus" || status=1
done
exit $status
