// Replays a fuzzer's inputs without libFuzzer: the input function runs on the
// empty input, as libFuzzer starts, and on each file named (a folder: each
// file in it, in name order), all of that -rounds=N times (1); then main
// returns, so the program ends through exit() and static destruction as a
// fuzzing run does. A fuzzer whose harness crashes at start, on a seed or at
// exit fails here; more rounds leave a harness that returns before its input
// is handled more work in flight when the program ends.
//
// Usage: NAME_replay [-rounds=N] FILE_OR_FOLDER...
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

std::vector<std::filesystem::path> inputsOf(const std::filesystem::path &named) {
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::is_directory(named))
        return {named};
    for (const auto &entry : std::filesystem::directory_iterator(named))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Each input in a buffer of exactly its size, so that a read past its end
// is caught.
void run(const std::vector<uint8_t> &input) {
    const std::vector<uint8_t> copy(input);
    const uint8_t none = 0;
    LLVMFuzzerTestOneInput(copy.empty() ? &none : copy.data(), copy.size());
}

} // namespace

int main(int argc, char **argv) {
    static const char roundsFlag[] = "-rounds=";
    int rounds = 1;
    std::vector<std::vector<uint8_t>> inputs(1);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], roundsFlag, sizeof roundsFlag - 1) == 0) {
            rounds = std::max(1, std::atoi(argv[i] + sizeof roundsFlag - 1));
            continue;
        }
        for (const std::filesystem::path &file : inputsOf(argv[i])) {
            std::ifstream in(file, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "cannot read %s\n", file.c_str());
                return 2;
            }
            inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    for (int round = 0; round < rounds; ++round)
        for (const std::vector<uint8_t> &input : inputs)
            run(input);
    std::printf("replayed %zu inputs %d times\n", inputs.size(), rounds);
    return 0;
}
