/*
 * Holds one process-wide limit as an atomic, so threads can read it without a lock while another
 * changes it.
 */
#include "core/stalltimeout.h"

#include <atomic>

#include "core/limits.h"

namespace {
std::atomic<int> current{Limits::noProgressTimeoutMs};
} // namespace

int StallTimeout::ms() {
    return current.load();
}

// Zero or a negative value restores the default, so ms() never returns a limit below one because
// of a caller.
void StallTimeout::set(int ms) {
    current.store(ms > 0 ? ms : Limits::noProgressTimeoutMs);
}
