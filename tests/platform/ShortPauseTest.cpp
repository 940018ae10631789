// A 1 ms pause of the device path lasts about 1 ms, not a scheduler's tick: a flash waits
// through thousands of them, and at Windows' default 15.6 ms tick every part would take twice as
// long. The median of many pauses is taken, so that a busy machine's occasional late wake-up
// does not decide.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/PreciseClock.h"

namespace {

constexpr int64_t kNsPerMs = 1'000'000;
constexpr int kPauses = 200;
// Far below the default Windows tick, well above a precise timer's wake-up time.
constexpr int64_t kLongestMedianPauseNs = 3 * kNsPerMs;

// The median length of `count` 1 ms pauses, in nanoseconds, on the calling thread.
int64_t MedianPauseNs(int count) {
  platform::PrepareThreadForShortSleeps();
  std::vector<int64_t> lengths;
  for (int i = 0; i < count; ++i) {
    const int64_t start = platform::MonotonicNs();
    platform::SleepUntilMonotonicNs(start + kNsPerMs);
    lengths.push_back(platform::MonotonicNs() - start);
  }
  std::nth_element(lengths.begin(), lengths.begin() + count / 2, lengths.end());
  return lengths[static_cast<size_t>(count / 2)];
}

TEST(ShortPauseTest, OneMillisecondPauseLastsAboutOneMillisecond) {
  const int64_t median = MedianPauseNs(kPauses);
  EXPECT_GE(median, kNsPerMs);
  EXPECT_LT(median, kLongestMedianPauseNs) << "median pause " << median << " ns";
}

// Each flash has a thread of its own, and each readies its own timer.
TEST(ShortPauseTest, EveryPausingThreadGetsShortPauses) {
  int64_t medians[2] = {};
  std::thread first([&] { medians[0] = MedianPauseNs(kPauses / 2); });
  std::thread second([&] { medians[1] = MedianPauseNs(kPauses / 2); });
  first.join();
  second.join();
  for (const int64_t median : medians) {
    EXPECT_GE(median, kNsPerMs);
    EXPECT_LT(median, kLongestMedianPauseNs) << "median pause " << median << " ns";
  }
}

}  // namespace
