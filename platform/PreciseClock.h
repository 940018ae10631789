// The clock and the short sleeps of the device path. A flash waits through thousands of 1 ms
// pauses, so a pause must last about 1 ms, not a scheduler's tick.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Nanoseconds on a monotonic clock from an unspecified start; never goes back.
int64_t MonotonicNs();

// Readies the calling thread for short precise sleeps. Each thread that pauses calls it before
// its first pause; later calls cost nothing.
void PrepareThreadForShortSleeps();

// Sleeps until MonotonicNs() reaches `deadlineNs`, or a little after. Nothing wakes it early.
void SleepUntilMonotonicNs(int64_t deadlineNs);

// The timer that the calling thread's short sleeps use, in words, for telling a user what was
// measured. Readies the thread as PrepareThreadForShortSleeps does.
std::string ShortSleepTimerName();

}  // namespace platform
