#include "core/platform/platform.h"

#include <malloc.h>

namespace Platform {

bool returnLargeBlocksWhenFreed() {
    // glibc raises its mmap threshold to the largest mapped block freed so
    // far (up to 32 MiB); from then on blocks of that size, decoded pictures
    // among them, come from the per-thread arenas, which keep them once they
    // are freed: a flood of large pictures left gigabytes held by idle
    // threads. A fixed threshold also ends that adjustment.
    return mallopt(M_MMAP_THRESHOLD, int(largeBlockBytes)) == 1;
}

} // namespace Platform
