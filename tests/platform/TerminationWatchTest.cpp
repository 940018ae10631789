// The termination watch's promises to the station: every SIGINT and SIGTERM reaches the callback
// by its kind, outside the signal handler; one watch at a time; after it stops, the previous
// handling is back and the callback is not called again.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/TerminationSignals.h"

namespace {

using platform::TerminationRequest;

constexpr auto kRequestArrivalTimeout = std::chrono::seconds(5);

struct Requests {
  std::mutex Mutex;
  std::condition_variable Arrived;
  std::vector<TerminationRequest> Seen;
  std::vector<std::thread::id> Threads;

  platform::TerminationCallback Callback() {
    return [this](TerminationRequest request) {
      const std::lock_guard lock(Mutex);
      Seen.push_back(request);
      Threads.push_back(std::this_thread::get_id());
      Arrived.notify_all();
    };
  }
  bool WaitFor(size_t count) {
    std::unique_lock lock(Mutex);
    return Arrived.wait_for(lock, kRequestArrivalTimeout, [&] { return Seen.size() >= count; });
  }
};

volatile std::sig_atomic_t previousHandlerRan = 0;
void PreviousHandler(int) {
  previousHandlerRan = 1;
}

TEST(TerminationWatchTest, EachSignalReachesTheCallbackByItsKindUntilTheWatchStops) {
  previousHandlerRan = 0;
  const auto oldInt = std::signal(SIGINT, PreviousHandler);
  Requests requests;
  ASSERT_TRUE(platform::StartTerminationWatch(requests.Callback()));
  EXPECT_FALSE(platform::StartTerminationWatch([](TerminationRequest) {}))
      << "a second watch was started beside the first";

  std::raise(SIGINT);
  std::raise(SIGTERM);
  ASSERT_TRUE(requests.WaitFor(2));
  EXPECT_EQ(requests.Seen,
            (std::vector{TerminationRequest::Interrupt, TerminationRequest::Terminate}));
  EXPECT_NE(requests.Threads.front(), std::this_thread::get_id())
      << "the callback ran in the signal handler of the raising thread";
  EXPECT_EQ(previousHandlerRan, 0);

  platform::StopTerminationWatch();
  std::raise(SIGINT);
  EXPECT_EQ(previousHandlerRan, 1) << "the previous SIGINT handler did not come back";
  const std::lock_guard lock(requests.Mutex);
  EXPECT_EQ(requests.Seen.size(), 2u) << "the callback was called after the watch stopped";
  std::signal(SIGINT, oldInt);
}

// A watch can be had again once the last one stopped (the window and ztflash each make one).
TEST(TerminationWatchTest, AWatchCanStartAgainAfterTheLastOneStopped) {
  for (int round = 0; round < 2; ++round) {
    Requests requests;
    ASSERT_TRUE(platform::StartTerminationWatch(requests.Callback())) << "round " << round;
    std::raise(SIGTERM);
    EXPECT_TRUE(requests.WaitFor(1)) << "round " << round;
    platform::StopTerminationWatch();
  }
}

}  // namespace
