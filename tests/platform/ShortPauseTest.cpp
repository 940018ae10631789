// A 1 ms pause of the device path lasts about 1 ms, not a scheduler's tick: a flash waits
// through thousands of them, and at Windows' default 15.6 ms tick every part would take twice as
// long. The median of many pauses is taken, so that a busy machine's occasional late wake-up
// does not decide; and none may end early. Windows has three ways to pause, of which Wine takes
// its own: ZT_PAUSE_METHOD chooses each in a run of its own (tests/platform/CMakeLists.txt).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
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

// The method asked for is the one that pauses, so that its run tests that method.
TEST(ShortPauseTest, PausesWaitTheWayAskedFor) {
  const char* asked = std::getenv(platform::kPauseMethodVariable);
  if (asked == nullptr) GTEST_SKIP() << "no method asked for";
  EXPECT_EQ(std::string(platform::PauseMethodName(platform::PauseMethodInUse())), asked);
}

// Pauses shorter and longer than a timer's tick, and between ticks: each ends at its deadline
// or after it.
TEST(ShortPauseTest, NoPauseEndsBeforeItsDeadline) {
  constexpr int64_t kLengthsNs[] = {20'000, 300'000, 1'000'000, 1'700'000, 2'500'000};
  constexpr int kEach = 20;
  platform::PrepareThreadForShortSleeps();
  for (const int64_t length : kLengthsNs) {
    for (int i = 0; i < kEach; ++i) {
      const int64_t deadline = platform::MonotonicNs() + length;
      platform::SleepUntilMonotonicNs(deadline);
      const int64_t early = deadline - platform::MonotonicNs();
      ASSERT_LE(early, 0) << "a pause of " << length << " ns ended " << early << " ns early";
    }
  }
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
