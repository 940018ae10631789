// Mutexes and condition variables for the device path, where 64 flashing threads lock and wait
// thousands of times a second. On Linux they are the standard library's. Built with MinGW-w64's
// POSIX threads, the standard ones are Windows events and semaphores: every contended lock and
// every wait is a kernel object's, and under Wine a request to Wine's one server process, which
// serves all threads' waits in turn. Windows' slim reader/writer locks, critical sections and
// condition variables wait inside the process (under Wine, on a futex), so on Windows these are
// those, with the standard types' interface: std::unique_lock and std::lock_guard take them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

namespace platform {

#ifdef _WIN32

// A slim reader/writer lock: readers (std::shared_lock) hold it together and never wait for each
// other, which keeps a table that every thread reads and few change from queueing its readers.
class SharedMutex {
 public:
  SharedMutex() noexcept = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;
  void lock() noexcept;
  bool try_lock() noexcept;
  void unlock() noexcept;
  void lock_shared() noexcept;
  bool try_lock_shared() noexcept;
  void unlock_shared() noexcept;

 private:
  friend class ConditionVariable;
  void* lock_ = nullptr;  // an SRWLOCK, whose initial state is all zero
};

// The same lock, taken exclusively.
using Mutex = SharedMutex;

// A critical section: the thread that holds it may take it again.
class RecursiveMutex {
 public:
  RecursiveMutex() noexcept;
  ~RecursiveMutex();
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;
  void lock() noexcept;
  bool try_lock() noexcept;
  void unlock() noexcept;

 private:
  friend class ConditionVariable;
  // A CRITICAL_SECTION; SyncWindows.cpp checks that it fits.
  alignas(8) unsigned char section_[40];
};

// Waits with either kind of mutex, held once by the waiting thread. Timed waits count whole
// milliseconds, rounded up, as the system does.
class ConditionVariable {
 public:
  ConditionVariable() noexcept = default;
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;
  void notify_one() noexcept;
  void notify_all() noexcept;

  void wait(std::unique_lock<Mutex>& lock) { WaitMs(lock, kForever); }
  void wait(std::unique_lock<RecursiveMutex>& lock) { WaitMs(lock, kForever); }
  template <class Lock, class Predicate>
  void wait(Lock& lock, Predicate ready) {
    while (!ready()) wait(lock);
  }

  template <class Lock, class Clock, class Duration>
  std::cv_status wait_until(Lock& lock, const std::chrono::time_point<Clock, Duration>& deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return std::cv_status::timeout;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    WaitMs(lock, ms < kLongestMs ? static_cast<unsigned long>(ms) : kLongestMs);
    return Clock::now() < deadline ? std::cv_status::no_timeout : std::cv_status::timeout;
  }
  template <class Lock, class Clock, class Duration, class Predicate>
  bool wait_until(Lock& lock, const std::chrono::time_point<Clock, Duration>& deadline,
                  Predicate ready) {
    while (!ready()) {
      if (wait_until(lock, deadline) == std::cv_status::timeout) return ready();
    }
    return true;
  }
  template <class Lock, class Rep, class Period>
  std::cv_status wait_for(Lock& lock, const std::chrono::duration<Rep, Period>& time) {
    return wait_until(lock, std::chrono::steady_clock::now() + time);
  }
  template <class Lock, class Rep, class Period, class Predicate>
  bool wait_for(Lock& lock, const std::chrono::duration<Rep, Period>& time, Predicate ready) {
    return wait_until(lock, std::chrono::steady_clock::now() + time, std::move(ready));
  }

 private:
  static constexpr unsigned long kForever = 0xFFFFFFFF;    // INFINITE
  static constexpr unsigned long kLongestMs = 0xFFFFFFFE;  // the longest finite wait
  void WaitMs(std::unique_lock<Mutex>& lock, unsigned long ms);
  void WaitMs(std::unique_lock<RecursiveMutex>& lock, unsigned long ms);
  void* condition_ = nullptr;  // a CONDITION_VARIABLE, whose initial state is all zero
};

// One kind serves both mutexes on Windows.
using ConditionVariableAny = ConditionVariable;

#else

using Mutex = std::mutex;
using SharedMutex = std::shared_mutex;
using RecursiveMutex = std::recursive_mutex;
using ConditionVariable = std::condition_variable;
using ConditionVariableAny = std::condition_variable_any;

#endif

}  // namespace platform
