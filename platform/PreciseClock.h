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
// How the pauses wait: the program takes the best its system has. The environment variable
// ZT_PAUSE_METHOD (read once, before the first pause; the names below) chooses one, so that
// tests under Wine run the branches that only Windows takes by itself; a method the system
// cannot give falls back to the next one it can.
enum class PauseMethod {
  AbsoluteSleep,        // Linux: clock_nanosleep to an absolute deadline ("absolute-sleep")
  HighResolutionTimer,  // Windows 10 1803+: a high-resolution waitable timer per thread ("timer")
  FinerTimerPeriod,     // older Windows: Sleep under timeBeginPeriod(1) ("period")
  WineDelay,            // under Wine: the system's own delay, lateness learned ("wine-delay")
};
constexpr char kPauseMethodVariable[] = "ZT_PAUSE_METHOD";

// The method the pauses of this process use.
PauseMethod PauseMethodInUse();

// A method's name as ZT_PAUSE_METHOD takes it.
constexpr const char* PauseMethodName(PauseMethod method) {
  switch (method) {
    case PauseMethod::AbsoluteSleep:
      return "absolute-sleep";
    case PauseMethod::HighResolutionTimer:
      return "timer";
    case PauseMethod::FinerTimerPeriod:
      return "period";
    case PauseMethod::WineDelay:
      return "wine-delay";
  }
  return "";
}

}  // namespace platform
