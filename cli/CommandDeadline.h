// The end that --timeout sets for a whole `ztflash flash`, counted from the command's start, and
// the rule that every wait of the command keeps: none outlasts that end, and a termination
// request (SIGINT, SIGTERM) ends each at once.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "platform/SharedFileAppend.h"  // KeepWaiting: standard library only

// A wait longer than this says what it waits for.
constexpr int kWaitSaidAfterMs = 1000;
// A wait that begins when the end has come already (the rows of runs stopped by the time-out or
// a signal) may still take this long: another station's append takes milliseconds, and the row
// is not lost for them.
constexpr int kWaitGraceMs = 1000;

class CommandDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  // From now; no end without `timeoutS`. `terminationAsked` tells whether SIGINT or SIGTERM has
  // come (any thread); empty: no signals are watched.
  CommandDeadline(std::optional<double> timeoutS, std::function<bool()> terminationAsked = {});

  bool Bounded() const { return end_.has_value(); }
  // Milliseconds until the end, 0 once it has come; only when Bounded().
  long long RemainingMs() const;
  // The end has come, or a termination was asked for.
  bool Over() const;

  // The rule of one wait: keep waiting until Over(), but at least kWaitGraceMs; `say` is called
  // once when the wait has lasted kWaitSaidAfterMs.
  platform::KeepWaiting Wait(std::function<void()> say) const;

 private:
  std::optional<Clock::time_point> end_;
  std::function<bool()> terminationAsked_;
};
