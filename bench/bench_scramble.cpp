// The file-data scrambler against memcpy of the same buffer, in one run.
// Goal: the scrambler at no less than half of memcpy's bytes per second.
#include "core/mutils.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Stream-protocol chunks are 1 MiB, legacy chunks 2 MiB; 64 KiB stays in L2.
constexpr int kSizes[] = {64 << 10, 1 << 20, 2 << 20};

// A fixed pattern, the same on every run: it starts 7, -118, 13. As 131 is odd, each stretch of
// 256 bytes holds every byte value once.
std::vector<signed char> filled(std::size_t n) {
    std::vector<signed char> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<signed char>(i * 131u + 7u);
    return v;
}

// The baseline for the ratios. It copies between two buffers, while the scrambler benchmarks work
// within one.
void BM_memcpy(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::vector<signed char> src = filled(n);
    std::vector<signed char> dst(n);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), n);
        benchmark::DoNotOptimize(dst.data());
        // Makes the compiler treat dst as read, so it cannot drop the copy.
        benchmark::ClobberMemory();
    }
    // Yields the bytes_per_second counter that RatioReporter collects.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The buffer is not refilled between passes, so only the scrambler is timed; each pass takes what
// the last one left.
void BM_encData(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<signed char> buf = filled(static_cast<std::size_t>(n));
    long long position = 0;
    for (auto _ : state) {
        mUtils::encData(buf.data(), n, 0, position);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
        position += n + 1; // a different mask phase each pass
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_decData(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<signed char> buf = filled(static_cast<std::size_t>(n));
    long long position = 0;
    for (auto _ : state) {
        // The buffer was never scrambled first. The decoded bytes mean nothing here, as only the
        // time counts.
        mUtils::decData(buf.data(), n, 0, position);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
        // For 65536 bytes the positions run 0, 65537, 131074, one further than whole buffers each
        // time.
        position += n + 1;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Legacy chunks sit behind the 12-byte frame header, so the data is unaligned.
void BM_encDataBehindHeader(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    // Room for the header in front: 65536 data bytes need 65548.
    std::vector<signed char> buf = filled(static_cast<std::size_t>(n) + 12);
    for (auto _ : state) {
        // The position stays 0 here, so each pass has the same phase.
        mUtils::encData(buf.data(), n, 12, 0);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// All benchmarks take the same sizes, because printRatios pairs results by the size in their
// names.
void sizes(benchmark::internal::Benchmark *b) {
    for (int size : kSizes)
        b->Arg(size);
}

BENCHMARK(BM_memcpy)->Apply(sizes);
BENCHMARK(BM_encData)->Apply(sizes);
BENCHMARK(BM_decData)->Apply(sizes);
BENCHMARK(BM_encDataBehindHeader)->Apply(sizes);

// Prints as usual and keeps each result's bytes per second for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Leaves out colour codes when the output goes to a file or a pipe.
    RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            // Skips aggregates such as mean and median. A name reported again keeps its latest
            // rate.
            if (run.run_type == Run::RT_Iteration && it != run.counters.end())
                rates[run.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatios() const {
        std::printf("\nscrambler / memcpy (bytes per second, same buffer, same run; goal >= 0.50)\n");
        for (const char *name : {"BM_encData", "BM_decData", "BM_encDataBehindHeader"}) {
            for (int size : kSizes) {
                // Pairs "BM_encData/65536" with "BM_memcpy/65536", for example.
                const std::string suffix = "/" + std::to_string(size);
                const auto m = rates.find("BM_memcpy" + suffix);
                const auto s = rates.find(name + suffix);
                // A run filtered on the command line may lack either side; that pair is left out.
                if (m == rates.end() || s == rates.end() || m->second <= 0)
                    continue;
                // 6 GB/s against memcpy's 10 GB/s prints 0.60.
                std::printf("  %-24s %8d bytes: %.2f\n", name, size, s->second / m->second);
            }
        }
    }

private:
    // Keyed by the full benchmark name, size included.
    std::map<std::string, double> rates;
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has taken out the flags it knows, so whatever is left is a mistyped argument.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Must follow the run, which fills the rates through ReportRuns.
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
