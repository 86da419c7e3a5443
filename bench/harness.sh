# Sourced by the benchmarks that drive the headless peer of a bench build.
# bench_harness NAME BUILD_DIR sets harness to it, or stops the benchmark
# with a message when the build has no tests in it.
bench_harness() {
    harness=$2/tests/protocol/peerharness
    if [ ! -x "$harness" ]; then
        echo "$1: $harness is missing (build with tests on)" >&2
        exit 1
    fi
}
