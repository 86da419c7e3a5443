// Frame writer and reader, per frame: the discovery datagram (identity block,
// scrambled) and a legacy file-header frame (unscrambled).
#include "core/datadec.h"
#include "core/dataenc.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string address = "192.168.31.24";
const std::string name = "Workstation-Quillmar";
const std::string deviceId = "2f1c7a9e-5b3d-4c11-9a0e-7d2b6f8e4a10-4";

// BM_ReadIdentityFrame reads the fields back in exactly this order and with these types; a change
// here needs the same change there.
void putIdentityFrame(DataEnc &enc) {
    enc.setCmd(1001).setCount(0);
    enc.putInt(4574)
        .putString(address)
        .putString(name)
        .putInt(1)
        .putString(deviceId)
        .putInt(3)
        .putInt(87)
        .putByte(1);
}

// Returns the frame's length and leaves it unscrambled, since encData is not called here.
int buildIdentityFrame(signed char *buffer, int capacity) {
    DataEnc enc(buffer, capacity);
    putIdentityFrame(enc);
    return enc.getDataLen();
}

void BM_WriteIdentityFrame(benchmark::State &state) {
    std::vector<signed char> buffer(2048);
    for (auto _ : state) {
        // A new writer on the same buffer starts the frame over on each pass, so the buffer's
        // allocation is not timed.
        DataEnc enc(buffer.data(), 2048);
        putIdentityFrame(enc);
        benchmark::DoNotOptimize(enc.encData());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteIdentityFrame);

void BM_ReadIdentityFrame(benchmark::State &state) {
    std::vector<signed char> frame(2048);
    DataEnc enc(frame.data(), 2048);
    const int len = buildIdentityFrame(frame.data(), 2048);
    // enc has put no fields itself: buildIdentityFrame filled the buffer through a writer of its
    // own. The index is therefore set by hand, to the frame length less the 12-byte header, before
    // encData runs.
    enc.setDataIndex(len - 12);
    enc.encData();
    std::vector<signed char> buffer(2048);
    for (auto _ : state) {
        // Each pass decodes a fresh copy of the scrambled frame, never bytes that an earlier pass
        // has handled. The copy is part of the measured time.
        std::copy(frame.begin(), frame.begin() + len, buffer.begin());
        DataDec dec(buffer.data(), len);
        dec.decAllData();
        benchmark::DoNotOptimize(dec.getCmd());
        benchmark::DoNotOptimize(dec.getInt());
        // The caller owns the returned strings; freeing them is timed too.
        std::unique_ptr<char[]> ip(dec.getStr());
        std::unique_ptr<char[]> who(dec.getStr());
        benchmark::DoNotOptimize(dec.getInt());
        std::unique_ptr<char[]> id(dec.getStr());
        benchmark::DoNotOptimize(dec.getInt());
        benchmark::DoNotOptimize(dec.getInt());
        benchmark::DoNotOptimize(dec.getByte());
        benchmark::DoNotOptimize(ip.get());
        benchmark::DoNotOptimize(who.get());
        benchmark::DoNotOptimize(id.get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadIdentityFrame);

void BM_WriteReadFileHeaderFrame(benchmark::State &state) {
    std::vector<signed char> buffer(2 * 1024 * 1024);
    const std::string path = "Photos/2026/holiday/IMG_20260814_101530.jpg";
    for (auto _ : state) {
        DataEnc enc(buffer.data(), static_cast<int>(buffer.size()));
        enc.setCmd(1103).setCount(0).putLong(123456789LL).putString(path);
        const int len = enc.getDataLen();
        // Reads straight from the writer's memory, with no copy and no scrambling between. The
        // long and the string come back in the order they were put.
        DataDec dec(enc.getData(), len);
        benchmark::DoNotOptimize(dec.getLong());
        std::unique_ptr<char[]> back(dec.getStr());
        benchmark::DoNotOptimize(back.get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteReadFileHeaderFrame);

} // namespace

// Supplies main, which runs the benchmarks registered above.
BENCHMARK_MAIN();
