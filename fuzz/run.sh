#!/usr/bin/env bash
# Runs every fuzzer of a fuzz build for a bounded time each, each in a network
# namespace of its own: the peer fuzzers open the peer service's sockets.
# Corpora, crash reports and anything else a fuzzer writes stay in the build
# folder: BUILD_DIR/fuzz/corpus/NAME (seeded from fuzz/corpus/NAME) and
# BUILD_DIR/fuzz/artifacts/NAME/.
# Usage: fuzz/run.sh BUILD_DIR SECONDS [NAME]   (NAME: only that fuzzer)
set -euo pipefail
build=$(cd "$1" && pwd); seconds=${2:-60}; only=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
status=0
ran=0
for f in "$build"/fuzz/fuzz_*; do
    # Executables only: the build also leaves fuzz_*_autogen folders here.
    [ -f "$f" ] && [ -x "$f" ] || continue
    name=$(basename "$f")
    [ -z "$only" ] || [ "$only" = "$name" ] || continue
    corpus="$build/fuzz/corpus/$name"
    artifacts="$build/fuzz/artifacts/$name"
    mkdir -p "$corpus" "$artifacts"
    [ -d "$here/corpus/$name" ] && cp -n "$here/corpus/$name"/* "$corpus"/ 2>/dev/null || true
    echo "== $name for ${seconds}s"
    # -rss_limit_mb: the stream receiver may hold a 2 MiB offer and its items.
    # Run from the artifacts folder, so that nothing lands in the caller's.
    if (cd "$artifacts" && ASAN_OPTIONS=detect_leaks=0 unshare -n "$f" -max_total_time="$seconds" \
        -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus"); then
        ran=$((ran + 1))
    else
        echo "== $name failed; its crash reports are in $artifacts" >&2
        status=1
    fi
done
if [ "$ran" -eq 0 ] && [ "$status" -eq 0 ]; then
    echo "fuzz/run.sh: no fuzzer ran from $build/fuzz" >&2
    exit 1
fi
exit $status
