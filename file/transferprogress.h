#pragma once

#include <algorithm>

namespace TransferProgress {

// The share of `total` that `done` bytes are, as a whole percent 0 to 100. An
// empty total (a folder of empty files) reads as 0, and a peer that sends more
// than it announced cannot push it past 100 or out of an int.
inline int percentOf(long long done, long long total) {
    if (total <= 0)
        return 0;
    const __int128 percent = static_cast<__int128>(done) * 100 / total;
    return static_cast<int>(std::clamp<__int128>(percent, 0, 100));
}

} // namespace TransferProgress
