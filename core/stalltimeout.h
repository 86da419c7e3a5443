#pragma once

// How long a send or a receive of an answer or a transfer may go without
// moving a byte before it fails (and with it the item it carries). It bounds
// only stalls: a slow reader that keeps reading is never cut off. One value
// for the process; tests shorten it.
class StallTimeout {
public:
    StallTimeout() = delete;

    static int ms();
    static void set(int ms);
};
