#pragma once

#include <functional>

// Frees transfer objects only after the window has handled every signal that
// was emitted before: the release is queued to the thread of the window's
// signal object behind those signals (queued events of one thread run in the
// order they were posted), so a cancel from the window never reaches a freed
// item. Without a window object the release runs at once.
class ReleaseAfterWindow {
public:
    ReleaseAfterWindow() = delete;

    static void post(std::function<void()> release);
};
