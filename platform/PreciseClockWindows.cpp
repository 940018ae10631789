#include "PreciseClock.h"

#include <windows.h>
// After windows.h, which it needs.
#include <timeapi.h>

#include <mutex>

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

// One high-resolution waitable timer per pausing thread, closed when the thread ends. Without
// one (Windows before 10 1803, Wine), Sleep under the finer system timer period stands in.
struct ThreadTimer {
  HANDLE Handle = nullptr;
  bool Prepared = false;
  ~ThreadTimer() {
    if (Handle != nullptr) CloseHandle(Handle);
  }
};
thread_local ThreadTimer threadTimer;

// Under Wine a waitable timer lives in Wine's server process, which serves the waits of every
// thread in turn: with 64 threads pausing, a 1 ms pause took 2.35 ms there. Wine's own Sleep is a
// precise wait inside the process (1.13 ms, whatever the number of threads), so it serves instead.
bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
std::once_flag finerPeriodAsked;

void SleepWithTimer(HANDLE timer, int64_t ns) {
  LARGE_INTEGER due{};
  due.QuadPart = -((ns + kNsPerTimerUnit - 1) / kNsPerTimerUnit);
  if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
    WaitForSingleObject(timer, INFINITE);
  } else {
    Sleep(static_cast<DWORD>((ns + kNsPerMs - 1) / kNsPerMs));
  }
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

void PrepareThreadForShortSleeps() {
  if (threadTimer.Prepared) return;
  threadTimer.Prepared = true;
  static const bool underWine = UnderWine();
  if (!underWine) {
    threadTimer.Handle = CreateWaitableTimerExW(
        nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
  }
  if (threadTimer.Handle == nullptr) {
    // Asked once for the whole process and kept until it ends, as the system allows.
    std::call_once(finerPeriodAsked, [] { timeBeginPeriod(kFallbackTimerPeriodMs); });
  }
}

void SleepUntilMonotonicNs(int64_t deadlineNs) {
  PrepareThreadForShortSleeps();
  for (int64_t left = deadlineNs - MonotonicNs(); left > 0; left = deadlineNs - MonotonicNs()) {
    if (threadTimer.Handle != nullptr) {
      SleepWithTimer(threadTimer.Handle, left);
    } else {
      const int64_t ms = left / kNsPerMs;
      Sleep(static_cast<DWORD>(ms > 0 ? ms : 1));
    }
  }
}

}  // namespace platform
