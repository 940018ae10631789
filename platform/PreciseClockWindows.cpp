#include "PreciseClock.h"

#include <windows.h>
// After windows.h, which it needs.
#include <timeapi.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>

// Windows 10 1803 and later; older headers lack the flag.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace platform {
namespace {

constexpr int64_t kNsPerS = 1'000'000'000;
constexpr int64_t kNsPerMs = 1'000'000;
// Waitable timers count in units of 100 ns; a negative due time is relative to now.
constexpr int64_t kNsPerTimerUnit = 100;
// The period asked of the system's timer when no high-resolution timer is to be had: Sleep(1)
// then lasts about 1 ms instead of the default 15.6 ms tick.
constexpr UINT kFallbackTimerPeriodMs = 1;

int64_t CounterFrequency() {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

// Under Wine a waitable timer lives in Wine's server process, which serves the waits of every
// thread in turn: with 64 threads pausing, a 1 ms pause took 2.35 ms there. Wine's own delay is a
// wait inside the process, counted in units of 100 ns, so it serves instead (below).
bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// NtDelayExecution, the system's own wait behind Sleep: a negative interval is relative to now,
// in units of 100 ns.
using DelayExecution = LONG(NTAPI*)(BOOLEAN alertable, PLARGE_INTEGER interval);

DelayExecution WineDelayExecution() {
  if (!UnderWine()) return nullptr;
  return reinterpret_cast<DelayExecution>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtDelayExecution")));
}

// Wine's delay yields the processor, then waits in the kernel, whose timer slack and wake-up make
// it end 50 to 120 us after the time asked (about 110 us with 64 threads pausing, so a 1 ms
// pause was 11 % long). A thread asks for the time left less the lateness its own waits have
// shown, a running mean that starts here, and waits again on the rest when it wakes early.
constexpr int64_t kFirstWakeLatenessNs = 50'000;
// The mean moves by an eighth of each new wait's lateness from it.
constexpr int64_t kLatenessMeanWeight = 8;
// A wait that a busy processor kept from running for milliseconds says nothing of the wake-up
// itself: its lateness counts up to this much, so that one such wait does not make the next
// pauses wake early and wait again and again.
constexpr int64_t kLongestCountedLatenessNs = 250'000;
// The shortest wait asked: below it the wait is all overhead.
constexpr int64_t kShortestDelayNs = 10'000;

// The method of the whole process, chosen at the first question: ZT_PAUSE_METHOD when the system
// can give it, else the best it has.
PauseMethod ChoosePauseMethod() {
  const bool underWine = UnderWine();
  const HANDLE probe = CreateWaitableTimerExW(
      nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
  const bool highResolution = probe != nullptr;
  if (probe != nullptr) CloseHandle(probe);
  const PauseMethod best = underWine        ? PauseMethod::WineDelay
                           : highResolution ? PauseMethod::HighResolutionTimer
                                            : PauseMethod::FinerTimerPeriod;
  const char* asked = std::getenv(kPauseMethodVariable);
  if (asked == nullptr) return best;
  const std::string name(asked);
  if (name == PauseMethodName(PauseMethod::HighResolutionTimer)) {
    return highResolution ? PauseMethod::HighResolutionTimer : PauseMethod::FinerTimerPeriod;
  }
  if (name == PauseMethodName(PauseMethod::FinerTimerPeriod)) return PauseMethod::FinerTimerPeriod;
  return best;
}

// What a pausing thread keeps: its high-resolution waitable timer, closed when the thread ends,
// or under Wine the lateness of its delays. With neither, Sleep under the finer system timer
// period serves.
struct ThreadTimer {
  HANDLE Handle = nullptr;
  bool Prepared = false;
  int64_t WakeLatenessNs = kFirstWakeLatenessNs;
  ~ThreadTimer() {
    if (Handle != nullptr) CloseHandle(Handle);
  }
};
thread_local ThreadTimer threadTimer;

std::once_flag finerPeriodAsked;

void AskFinerTimerPeriod() {
  // Asked once for the whole process and kept until it ends, as the system allows.
  std::call_once(finerPeriodAsked, [] { timeBeginPeriod(kFallbackTimerPeriodMs); });
}

void SleepWithTimer(HANDLE timer, int64_t ns) {
  LARGE_INTEGER due{};
  due.QuadPart = -((ns + kNsPerTimerUnit - 1) / kNsPerTimerUnit);
  if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
    WaitForSingleObject(timer, INFINITE);
  } else {
    Sleep(static_cast<DWORD>((ns + kNsPerMs - 1) / kNsPerMs));
  }
}

// One wait of Wine's delay, `leftNs` before the deadline; learns how late it woke.
void DelayUnderWine(DelayExecution delay, int64_t leftNs) {
  const int64_t askedNs = std::max(leftNs - threadTimer.WakeLatenessNs, kShortestDelayNs);
  LARGE_INTEGER interval{};
  interval.QuadPart = -((askedNs + kNsPerTimerUnit - 1) / kNsPerTimerUnit);
  const int64_t start = MonotonicNs();
  delay(FALSE, &interval);
  const int64_t latenessNs =
      std::clamp<int64_t>(MonotonicNs() - start - askedNs, 0, kLongestCountedLatenessNs);
  threadTimer.WakeLatenessNs += (latenessNs - threadTimer.WakeLatenessNs) / kLatenessMeanWeight;
}

}  // namespace

int64_t MonotonicNs() {
  static const int64_t frequency = CounterFrequency();
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  // In two steps, so that the product cannot overflow however long the machine has run.
  const int64_t seconds = counter.QuadPart / frequency;
  const int64_t rest = counter.QuadPart % frequency;
  return seconds * kNsPerS + rest * kNsPerS / frequency;
}

PauseMethod PauseMethodInUse() {
  static const PauseMethod method = ChoosePauseMethod();
  return method;
}

void PrepareThreadForShortSleeps() {
  if (threadTimer.Prepared) return;
  threadTimer.Prepared = true;
  switch (PauseMethodInUse()) {
    case PauseMethod::HighResolutionTimer:
      threadTimer.Handle = CreateWaitableTimerExW(
          nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
      // A thread that cannot have one sleeps as an older Windows does.
      if (threadTimer.Handle == nullptr) AskFinerTimerPeriod();
      break;
    case PauseMethod::FinerTimerPeriod:
      AskFinerTimerPeriod();
      break;
    case PauseMethod::WineDelay:
    case PauseMethod::AbsoluteSleep:
      break;
  }
}

void SleepUntilMonotonicNs(int64_t deadlineNs) {
  PrepareThreadForShortSleeps();
  static const DelayExecution wineDelay =
      PauseMethodInUse() == PauseMethod::WineDelay ? WineDelayExecution() : nullptr;
  for (int64_t left = deadlineNs - MonotonicNs(); left > 0; left = deadlineNs - MonotonicNs()) {
    if (threadTimer.Handle != nullptr) {
      SleepWithTimer(threadTimer.Handle, left);
    } else if (wineDelay != nullptr) {
      DelayUnderWine(wineDelay, left);
    } else {
      const int64_t ms = left / kNsPerMs;
      Sleep(static_cast<DWORD>(ms > 0 ? ms : 1));
    }
  }
}

std::string ShortSleepTimerName() {
  PrepareThreadForShortSleeps();
  if (threadTimer.Handle != nullptr) return "high-resolution waitable timer";
  if (PauseMethodInUse() == PauseMethod::WineDelay && WineDelayExecution() != nullptr) {
    return "Wine's delay (NtDelayExecution)";
  }
  return "Sleep with timeBeginPeriod(1)";
}

}  // namespace platform
