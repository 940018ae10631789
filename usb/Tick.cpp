#include "Tick.h"

#include <sys/prctl.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>

namespace {

std::atomic<uint32_t> tickOffsetMs{0};

constexpr int64_t kNsPerMs = 1'000'000;
constexpr int64_t kNsPerS = 1'000'000'000;

// The kernel may fire a sleeping thread's timer up to its "timer slack" late (50 us by default,
// inherited by every thread) to batch wake-ups. A 512-byte part waits through nine 1 ms pauses,
// so the default slack alone would add some 5 % to a flash. Each thread that pauses asks for the
// smallest slack once.
constexpr unsigned long kTimerSlackNs = 1;
thread_local bool slackSet = false;

// Waking from a timer still takes some tens of microseconds. While no other thread is pausing,
// the thread sleeps until this long before the deadline and watches the clock for the rest, so a
// lone flash keeps its pauses at 1 ms. With several threads pausing at once the processors are
// shared, and a thread simply sleeps: watching the clock would take time from the others.
constexpr int64_t kClockWatchNs = 60'000;
std::atomic<int> threadsPausing{0};

int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * kNsPerS + now.tv_nsec;
}

// An absolute deadline on the monotonic clock: a signal that wakes the thread early neither
// stretches nor shortens the pause.
void SleepUntil(int64_t deadlineNs) {
  timespec deadline{};
  deadline.tv_sec = static_cast<time_t>(deadlineNs / kNsPerS);
  deadline.tv_nsec = static_cast<long>(deadlineNs % kNsPerS);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

}  // namespace

uint32_t TickMs() {
  // Wraps at 2^32 ms, about 49.7 days.
  return static_cast<uint32_t>(NowNs() / kNsPerMs) + tickOffsetMs.load(std::memory_order_relaxed);
}

void SetTickOffsetMs(uint32_t offsetMs) {
  tickOffsetMs.store(offsetMs, std::memory_order_relaxed);
}

void SleepMs(uint32_t ms) {
  if (ms == 0) return;
  if (!slackSet) {
    prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0);
    slackSet = true;
  }
  const int64_t deadlineNs = NowNs() + static_cast<int64_t>(ms) * kNsPerMs;
  const bool alone = threadsPausing.fetch_add(1, std::memory_order_relaxed) == 0;
  if (alone) {
    SleepUntil(deadlineNs - kClockWatchNs);
    while (NowNs() < deadlineNs) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  } else {
    SleepUntil(deadlineNs);
  }
  threadsPausing.fetch_sub(1, std::memory_order_relaxed);
}
