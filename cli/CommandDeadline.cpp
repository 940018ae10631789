/*
 * Keeps the optional end of a command and its termination test, and builds the callbacks that
 * decide how long a wait may go on.
 */
#include "CommandDeadline.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

CommandDeadline::CommandDeadline(std::optional<double> timeoutS,
                                 std::function<bool()> terminationAsked)
    : terminationAsked_(std::move(terminationAsked)) {
  if (!timeoutS) return;
  // Whole microseconds, at least one: a time-out of 0.0001 s is over at once, not never.
  const auto span = std::chrono::microseconds(
      std::max<long long>(1, static_cast<long long>(std::ceil(*timeoutS * 1e6))));
  end_ = Clock::now() + span;
}

long long CommandDeadline::RemainingMs() const {
  // An unbounded deadline gives 0 here, which does not mean the end has come; Over() is the test
  // for that.
  if (!end_) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*end_ - Clock::now());
  return std::max<long long>(0, left.count());
}

bool CommandDeadline::Over() const {
  if (terminationAsked_ && terminationAsked_()) return true;
  return end_ && Clock::now() >= *end_;
}

platform::KeepWaiting CommandDeadline::Wait(std::function<void()> say) const {
  // The flag is shared, so all copies of the returned callback say their text at most once. The
  // callback keeps this, so the deadline must outlive it.
  auto said = std::make_shared<bool>(false);
  return [this, said, say = std::move(say)](int waitedMs) {
    if (waitedMs >= kWaitSaidAfterMs && !*said) {
      *said = true;
      if (say) say();
    }
    return waitedMs < kWaitGraceMs || !Over();
  };
}
