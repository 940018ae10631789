// Time for the device path: a wrapping 32-bit millisecond counter and short sleeps.
#pragma once

#include <cstdint>

// Milliseconds from a monotonic clock, wrapping at 2^32 like the system tick count. Compare
// with unsigned arithmetic.
uint32_t TickMs();

// Shifts the counter by `offsetMs`, so that tests can run the device path across the wrap.
void SetTickOffsetMs(uint32_t offsetMs);

// Sleeps `ms` milliseconds. The 1 ms pauses of the channel go through here.
void SleepMs(uint32_t ms);
