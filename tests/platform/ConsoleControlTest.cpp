// Ctrl+C at the console reaches the termination watch as an interrupt, on a thread that is not
// the one the test runs on, as SIGINT does on Linux; one watch at a time. The test needs a
// console to send the event through: CTest runs it on a pseudo-terminal (under Wine, whose
// console then is that terminal).
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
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

TEST(ConsoleControlTest, CtrlCArrivesAsInterrupt) {
  // Ctrl+C is delivered to a process that has not turned it off (a new process group has).
  SetConsoleCtrlHandler(nullptr, FALSE);

  Requests requests;
  ASSERT_TRUE(platform::StartTerminationWatch(requests.Callback()));
  EXPECT_FALSE(platform::StartTerminationWatch(requests.Callback())) << "a second watch";
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
      << "no console to send Ctrl+C through (error " << GetLastError() << ")";
  ASSERT_TRUE(requests.WaitFor(1));
  // Swallowed from here on, or the system's own handling would end the test.
  SetConsoleCtrlHandler(nullptr, TRUE);
  platform::StopTerminationWatch();

  EXPECT_EQ(requests.Seen, (std::vector{TerminationRequest::Interrupt}));
  for (const auto& thread : requests.Threads) EXPECT_NE(thread, std::this_thread::get_id());
}

}  // namespace
