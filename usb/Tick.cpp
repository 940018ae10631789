#include "Tick.h"

#include <atomic>
#include <cerrno>
#include <ctime>

namespace {
std::atomic<uint32_t> tickOffsetMs{0};
}  // namespace

uint32_t GetTickCount32() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ms =
      static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  // Wraps at 2^32 ms, about 49.7 days.
  return static_cast<uint32_t>(ms) + tickOffsetMs.load(std::memory_order_relaxed);
}

void SetTickCountOffset(uint32_t offsetMs) {
  tickOffsetMs.store(offsetMs, std::memory_order_relaxed);
}

void SleepMs(uint32_t ms) {
  if (ms == 0) return;
  // An absolute deadline on the monotonic clock: a signal that wakes us early does not stretch
  // or shorten the pause, and the 1 ms pauses between write pieces stay close to 1 ms.
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}
