// Hot-plug without udev: the device lists read on a thread of the watcher, a change in the listed
// set as the notification.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tests/support/BenchFixture.h"
#include "usb/DeviceListWatcher.h"
#include "usb/DriverLibs.h"
#include "usb/ListedDevices.h"

using ztemu::Driver;

namespace {

using Keys = std::optional<std::vector<std::string>>;

// Rounds of the watcher's thread in the tests: short, so that they come quickly.
constexpr int kTestIntervalMs = 5;
// The longest a test waits for the watcher's thread to do something.
constexpr auto kThreadWait = std::chrono::seconds(10);

}  // namespace

// Rounds taken on the test's thread, over two lists set by hand.
TEST(DeviceListWatcher, OnlyAChangeInTheListedSetIsANotification) {
  Keys a = std::vector<std::string>{"1\tZemtrak", "2\tZemtrak"};
  Keys b;  // not loaded yet
  DeviceListWatcher watcher({[&] { return a; }, [&] { return b; }}, [] {});
  EXPECT_TRUE(watcher.ListRound()) << "a library's first list is a change";
  EXPECT_FALSE(watcher.ListRound());
  b = std::vector<std::string>{};
  EXPECT_TRUE(watcher.ListRound()) << "also when a library loaded later lists nothing";

  a = std::vector<std::string>{"2\tZemtrak", "1\tZemtrak"};
  EXPECT_FALSE(watcher.ListRound()) << "another order is the same set";

  b = std::vector<std::string>{"77\t1"};
  EXPECT_TRUE(watcher.ListRound());
  EXPECT_FALSE(watcher.ListRound()) << "nothing new";

  a.reset();  // a list that failed says nothing
  EXPECT_FALSE(watcher.ListRound());
  a = std::vector<std::string>{"1\tZemtrak"};
  EXPECT_TRUE(watcher.ListRound()) << "compared with the last list that was taken";
}

// The thread lists on its own and tells of each change from there; a source that throws costs
// one round, not the process; Stop ends the wait between rounds at once.
TEST(DeviceListWatcher, ItsThreadTellsOfChangesAndStopsAtOnce) {
  std::mutex mutex;
  std::condition_variable told;
  Keys listed = std::vector<std::string>{"1\tZemtrak"};
  int rounds = 0;
  std::vector<std::thread::id> changesOn;
  const auto source = [&]() -> Keys {
    std::lock_guard lock(mutex);
    if (++rounds == 1) throw std::runtime_error("no memory for the list");
    return listed;
  };
  const auto changed = [&] {
    std::lock_guard lock(mutex);
    changesOn.push_back(std::this_thread::get_id());
    told.notify_all();
  };
  const auto changesReach = [&](size_t n) {
    std::unique_lock lock(mutex);
    return told.wait_for(lock, kThreadWait, [&] { return changesOn.size() >= n; });
  };

  DeviceListWatcher watcher({source}, changed);
  watcher.Start(kTestIntervalMs);
  ASSERT_TRUE(changesReach(1)) << "the first list that was taken is a change";
  {
    std::lock_guard lock(mutex);
    EXPECT_GE(rounds, 2);
    EXPECT_NE(changesOn[0], std::this_thread::get_id());
    listed = std::vector<std::string>{"1\tZemtrak", "2\tZemtrak"};
  }
  ASSERT_TRUE(changesReach(2));
  watcher.Stop();
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(changesOn.size(), 2u) << "a change is told once";
  }

  // A round an hour away: Stop does not wait for it.
  DeviceListWatcher idle({source}, changed);
  idle.Start(3'600'000);
  auto stopped = std::async(std::launch::async, [&] { idle.Stop(); });
  EXPECT_EQ(stopped.wait_for(kThreadWait), std::future_status::ready);
}

class ListedKeys : public BenchTest {};

TEST_F(ListedKeys, ListsWithoutOpeningOrWaiting) {
  Plug(Driver::Ftdi, "1001");
  Plug(Driver::Ftdi, "1002", [](ztemu::DeviceConfig& c) { c.Description = ""; });  // held
  const int qm = Plug(Driver::Qm, "2001", [](ztemu::DeviceConfig& c) { c.DevType = 3; });
  ztemu::ClearLogs();

  const std::vector<std::string> withHeld = *ListedDeviceKeys(BenchTable(dkFtdi));
  ASSERT_EQ(withHeld.size(), 2u) << "a device another program holds is one of its own";
  EXPECT_EQ(withHeld[0], "1001\t65535");
  EXPECT_EQ(withHeld[1].rfind("\theld\t", 0), 0u) << withHeld[1];
  const int enumerating =
      Plug(Driver::Ftdi, "1003", [](ztemu::DeviceConfig& c) { c.EnumeratingMs = 600'000; });
  EXPECT_EQ(ListedDeviceKeys(BenchTable(dkFtdi)), std::vector<std::string>{"\tbusy"})
      << "a device still being enumerated is a state of its own, not waited out";
  ztemu::Unplug(enumerating);
  EXPECT_EQ(ListedDeviceKeys(BenchTable(dkQm)), (std::vector<std::string>{"2001\t3"}));
  ztemu::Unplug(ztemu::FindDevice(Driver::Ftdi, "1002"));
  EXPECT_EQ(ListedDeviceKeys(BenchTable(dkFtdi)), std::vector<std::string>{"1001\t65535"});
  for (const auto& call : ztemu::CallLog(-1)) {
    EXPECT_TRUE(call.Function == "FT_CreateDeviceInfoList" ||
                call.Function == "FT_GetDeviceInfoList" || call.Function == "QM_GetListDevices")
        << call.Function;
  }
  for (int id : ztemu::DeviceIds()) EXPECT_TRUE(ztemu::CallLog(id).empty()) << id;

  ztemu::Unplug(qm);
  EXPECT_EQ(ListedDeviceKeys(BenchTable(dkQm)), std::vector<std::string>{});
  ztemu::SetCallFailure("FT_CreateDeviceInfoList", 4);
  EXPECT_EQ(ListedDeviceKeys(BenchTable(dkFtdi)), std::nullopt);
  ztemu::SetCallFailure("FT_CreateDeviceInfoList", 0);
}
