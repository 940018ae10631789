// The device scan and the device-list watcher list a library from threads of their own. A
// library's list is a pair of calls whose second returns what the first saw, so a second list
// must wait until the first one's pair has ended.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "FakeDriver.h"
#include "usb/DriverLibs.h"

namespace {

// How long the first list waits inside its pair for the second thread to block or to come in:
// a bound for a hang, not a figure the test depends on.
constexpr int kWaitInsidePairMs = 30000;

// Whether a thread of this process sleeps in the futex call, where a thread that waits for a
// held mutex sleeps.
bool BlockedInFutex(pid_t thread) {
  std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
  long number = -1;
  return (file >> number) && number == SYS_futex;
}

class ListCalls : public testing::TestWithParam<DriverKind> {};

// The second thread starts its list while the first is inside its pair; the first stays there
// until the second is seen blocked (or, were there no lock, until it has come in as well).
TEST_P(ListCalls, ASecondListWaitsUntilTheFirstHasTakenBothCalls) {
  const LoadedDriver driver =
      GetParam() == dkFtdi ? LoadD2xxDriver({}, ZT_FAKE_DRIVER) : LoadQmDriver(ZT_FAKE_DRIVER);
  ASSERT_TRUE(driver.Present()) << driver.Reason;
  auto callsOf = reinterpret_cast<FakeListCalls* (*)()>(dlsym(driver.Module(), "ZtFakeListCalls"));
  ASSERT_NE(callsOf, nullptr);
  FakeListCalls& calls = *callsOf();
  calls.Devices = 1;
  calls.MostInside = 0;

  std::vector<ListedDevice> firstListed;
  std::vector<ListedDevice> secondListed;
  ListOutcome secondOutcome = ListOutcome::Failed;
  std::jthread second;
  std::atomic<int> firstCalls{0};
  std::atomic<pid_t> secondThread{0};
  bool secondSeenBlocked = false;
  calls.DuringFirstCall = [&] {
    if (++firstCalls > 1) return;  // the second list's own first call
    second = std::jthread([&] {
      secondThread = gettid();
      secondOutcome = driver.Table->List(secondListed, [] { return true; });
    });
    for (int ms = 0; ms < kWaitInsidePairMs && calls.MostInside < 2; ++ms) {
      const pid_t tid = secondThread;
      if (tid != 0 && BlockedInFutex(tid)) {
        secondSeenBlocked = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  EXPECT_EQ(driver.Table->List(firstListed, [] { return true; }), ListOutcome::Listed);
  second.join();
  calls.DuringFirstCall = nullptr;
  calls.Devices = 0;

  EXPECT_TRUE(secondSeenBlocked) << "the second list never waited for the first";
  EXPECT_EQ(calls.MostInside, 1) << "two lists were inside their pair of calls at once";
  EXPECT_EQ(secondOutcome, ListOutcome::Listed);
  EXPECT_EQ(firstCalls, 2);
  EXPECT_EQ(firstListed.size(), 1u);
  EXPECT_EQ(secondListed.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Drivers, ListCalls, testing::Values(dkFtdi, dkQm), [](const auto& info) {
  return std::string(info.param == dkFtdi ? "Ftdi" : "Qm");
});

}  // namespace
