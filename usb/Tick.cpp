#include "Tick.h"

#include <atomic>
#include <cstdint>

#include "platform/PreciseClock.h"

namespace {

std::atomic<uint32_t> tickOffsetMs{0};

constexpr int64_t kNsPerMs = 1'000'000;

// Waking from a timer still takes some tens of microseconds. While no other thread is pausing,
// the thread sleeps until this long before the deadline and watches the clock for the rest, so a
// lone flash keeps its pauses at 1 ms. With several threads pausing at once the processors are
// shared, and a thread simply sleeps: watching the clock would take time from the others.
constexpr int64_t kClockWatchNs = 60'000;
std::atomic<int> threadsPausing{0};

}  // namespace

uint32_t TickMs() {
  // Wraps at 2^32 ms, about 49.7 days.
  return static_cast<uint32_t>(platform::MonotonicNs() / kNsPerMs) +
         tickOffsetMs.load(std::memory_order_relaxed);
}

void SetTickOffsetMs(uint32_t offsetMs) {
  tickOffsetMs.store(offsetMs, std::memory_order_relaxed);
}

void SleepMs(uint32_t ms) {
  if (ms == 0) return;
  platform::PrepareThreadForShortSleeps();
  const int64_t deadlineNs = platform::MonotonicNs() + static_cast<int64_t>(ms) * kNsPerMs;
  const bool alone = threadsPausing.fetch_add(1, std::memory_order_relaxed) == 0;
  if (alone) {
    platform::SleepUntilMonotonicNs(deadlineNs - kClockWatchNs);
    while (platform::MonotonicNs() < deadlineNs) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  } else {
    platform::SleepUntilMonotonicNs(deadlineNs);
  }
  threadsPausing.fetch_sub(1, std::memory_order_relaxed);
}
