// The device scan and the device-list watcher list a library from threads of their own. A
// library's list is a pair of calls whose second returns what the first saw, so a second list
// must wait until the first one's pair has ended.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "FakeDriver.h"
#include "usb/DriverLibs.h"

namespace {

// How long the first list stays inside its pair, giving a second thread every chance to start
// its own list there.
constexpr int kInsidePairMs = 200;

class ListCalls : public testing::TestWithParam<DriverKind> {};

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
  calls.DuringFirstCall = [&] {
    if (++firstCalls > 1) return;  // the second list's own first call
    second = std::jthread(
        [&] { secondOutcome = driver.Table->List(secondListed, [] { return true; }); });
    for (int ms = 0; ms < kInsidePairMs && calls.Inside < 2; ++ms) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  EXPECT_EQ(driver.Table->List(firstListed, [] { return true; }), ListOutcome::Listed);
  second.join();
  calls.DuringFirstCall = nullptr;
  calls.Devices = 0;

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
