// A 1 ms pause of the device path lasts about 1 ms, not a scheduler's tick: a flash waits
// through thousands of them, and at Windows' default 15.6 ms tick every part would take twice as
// long. The median of many pauses is taken, so that a busy machine's occasional late wake-up
// does not decide; and none may end early.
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

struct PauseLengths {
  int64_t MedianNs = 0;
  int64_t ShortestNs = 0;
};

// The lengths of `count` 1 ms pauses on the calling thread.
PauseLengths MeasurePauses(int count) {
  platform::PrepareThreadForShortSleeps();
  std::vector<int64_t> lengths;
  for (int i = 0; i < count; ++i) {
    const int64_t start = platform::MonotonicNs();
    platform::SleepUntilMonotonicNs(start + kNsPerMs);
    lengths.push_back(platform::MonotonicNs() - start);
  }
  std::sort(lengths.begin(), lengths.end());
  return {lengths[static_cast<size_t>(count / 2)], lengths.front()};
}

// A pause may end late, never early: the device needs its whole millisecond.
void ExpectShortPauses(const PauseLengths& pauses) {
  EXPECT_GE(pauses.ShortestNs, kNsPerMs);
  EXPECT_LT(pauses.MedianNs, kLongestMedianPauseNs) << "median pause " << pauses.MedianNs << " ns";
}

TEST(ShortPauseTest, OneMillisecondPauseLastsAboutOneMillisecond) {
  ExpectShortPauses(MeasurePauses(kPauses));
}

// Each flash has a thread of its own, and each readies its own timer.
TEST(ShortPauseTest, EveryPausingThreadGetsShortPauses) {
  PauseLengths pauses[2];
  std::thread first([&] { pauses[0] = MeasurePauses(kPauses / 2); });
  std::thread second([&] { pauses[1] = MeasurePauses(kPauses / 2); });
  first.join();
  second.join();
  for (const PauseLengths& lengths : pauses) ExpectShortPauses(lengths);
}

}  // namespace
