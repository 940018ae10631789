#include "PreciseClock.h"

#include <sys/prctl.h>

#include <cerrno>
#include <ctime>

namespace platform {
namespace {

constexpr int64_t kNsPerS = 1'000'000'000;

// The kernel may fire a sleeping thread's timer up to its "timer slack" late (50 us by default,
// inherited by every thread) to batch wake-ups. A 512-byte part waits through nine 1 ms pauses,
// so the default slack alone would add some 5 % to a flash. Each thread that pauses asks for the
// smallest slack once.
constexpr unsigned long kTimerSlackNs = 1;
thread_local bool slackSet = false;

}  // namespace

int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * kNsPerS + now.tv_nsec;
}

void PrepareThreadForShortSleeps() {
  if (slackSet) return;
  prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0);
  slackSet = true;
}

// An absolute deadline on the monotonic clock: a signal that wakes the thread early neither
// stretches nor shortens the pause.
void SleepUntilMonotonicNs(int64_t deadlineNs) {
  timespec deadline{};
  deadline.tv_sec = static_cast<time_t>(deadlineNs / kNsPerS);
  deadline.tv_nsec = static_cast<long>(deadlineNs % kNsPerS);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

std::string ShortSleepTimerName() {
  PrepareThreadForShortSleeps();
  return "clock_nanosleep on the monotonic clock, timer slack 1 ns";
}

// One method here: the kernel's absolute sleep serves every pause to the microsecond.
PauseMethod PauseMethodInUse() {
  return PauseMethod::AbsoluteSleep;
}

}  // namespace platform
