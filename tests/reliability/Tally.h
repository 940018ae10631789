// The outcome count of one reliability scenario, printed as one summary line that
// scripts/reliability collects into RELIABILITY.md:
//   RELIABILITY|<scenario>|<cases>|<failures reported as failures>|<false successes>|<hangs>
// A case is either a run that must fail (it counts as reported when it did fail, as a false
// success when it did not), or a run that must succeed (refusals only count cases).
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

class Tally {
 public:
  explicit Tally(std::string scenario) : scenario_(std::move(scenario)) {}
  ~Tally() { Print(); }
  Tally(const Tally&) = delete;
  Tally& operator=(const Tally&) = delete;

  // A case that must end in failure; `failed` is what the program reported.
  void MustFail(bool failed) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++cases_;
    if (failed) {
      ++reported_;
    } else {
      ++falseSuccesses_;
    }
  }
  // A case whose input is refused with its line; `refused` is what the program did.
  void MustRefuse(bool refused) { MustFail(refused); }
  // A case that only must not crash or hang (a run allowed to succeed or fail).
  void Survived() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++cases_;
  }
  void Hang() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++cases_;
    ++hangs_;
  }

  int Cases() const { return cases_; }
  int FalseSuccesses() const { return falseSuccesses_; }
  int Hangs() const { return hangs_; }

 private:
  void Print() {
    std::printf("RELIABILITY|%s|%d|%d|%d|%d\n", scenario_.c_str(), cases_, reported_,
                falseSuccesses_, hangs_);
    std::fflush(stdout);
  }

  std::string scenario_;
  std::mutex mutex_;
  int cases_ = 0;
  int reported_ = 0;
  int falseSuccesses_ = 0;
  int hangs_ = 0;
};
