// The pauses of the device path: never shorter than asked, alone or beside other pausing threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "usb/Tick.h"

namespace {

using Clock = std::chrono::steady_clock;

// The shortest of `count` 1 ms pauses, in microseconds.
int64_t ShortestPauseUs(int count) {
  int64_t shortest = INT64_MAX;
  for (int i = 0; i < count; ++i) {
    const auto t0 = Clock::now();
    SleepMs(1);
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
    shortest = std::min<int64_t>(shortest, us);
  }
  return shortest;
}

class Pause : public testing::TestWithParam<int> {};

// A lone thread finishes its pause watching the clock; with others pausing it only sleeps.
// Either way the device must see at least 1 ms between two pieces.
TEST_P(Pause, IsNeverShorterThanAsked) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> others;
  for (int i = 0; i < GetParam(); ++i) {
    others.emplace_back([&stop] {
      while (!stop) SleepMs(1);
    });
  }
  const int64_t shortestUs = ShortestPauseUs(200);
  stop = true;
  for (auto& t : others) t.join();
  EXPECT_GE(shortestUs, 1000);
}

INSTANTIATE_TEST_SUITE_P(OtherThreadsPausing, Pause, testing::Values(0, 4));

}  // namespace
