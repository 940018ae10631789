// The device channel alone, without the window: the precision of the 1 ms pause, and the time of
// one erase or write exchange against the emulated bench next to its floor.
#pragma once

namespace ztbench {

// Emits pause_* (SleepMs(1) in ms) and part_ms_* / part_ratio_* for each library. False when the
// emulated libraries are missing or an exchange failed.
bool RunChannel(int parts);

}  // namespace ztbench
