// Hot-plug without udev: the device lists read on a timer, a change in the listed set as the
// notification, and the choice between udev and the lists.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "BenchFixture.h"
#include "usb/DeviceListWatcher.h"
#include "usb/DriverLibs.h"
#include "usb/ListedDevices.h"

using ztemu::Driver;

namespace {

using TKeys = std::optional<std::vector<std::string>>;

// A watcher over two lists the test sets by hand; the timer is too slow to fire in a test, so
// each round is taken by Poll().
struct FakeLists {
  TKeys A = std::vector<std::string>{};
  TKeys B = std::vector<std::string>{};
  bool Busy = false;
  int Reads = 0;
  std::unique_ptr<TDeviceListWatcher> Make() {
    return std::make_unique<TDeviceListWatcher>(
        std::vector<TDeviceListWatcher::TListSource>{[this] {
                                                       ++Reads;
                                                       return A;
                                                     },
                                                     [this] { return B; }},
        [this] { return Busy; }, nullptr, 3'600'000);
  }
};

}  // namespace

TEST(DeviceListWatcher, OnlyAChangeInTheListedSetIsANotification) {
  FakeLists lists;
  lists.A = std::vector<std::string>{"1\tZemtrak", "2\tZemtrak"};
  lists.B.reset();  // not loaded yet
  auto watcher = lists.Make();
  QSignalSpy changes(watcher.get(), &TDeviceListWatcher::DevicesChanged);
  watcher->Poll();
  EXPECT_EQ(changes.count(), 1) << "a library's first list is a change";
  watcher->Poll();
  EXPECT_EQ(changes.count(), 1);
  lists.B = std::vector<std::string>{};
  watcher->Poll();
  EXPECT_EQ(changes.count(), 2) << "also when a library loaded later lists nothing";
  changes.clear();

  lists.A = std::vector<std::string>{"2\tZemtrak", "1\tZemtrak"};
  watcher->Poll();
  EXPECT_EQ(changes.count(), 0) << "another order is the same set";

  lists.B = std::vector<std::string>{"77\t1"};
  watcher->Poll();
  EXPECT_EQ(changes.count(), 1);
  watcher->Poll();
  EXPECT_EQ(changes.count(), 1) << "nothing new";

  lists.A.reset();  // a list that failed says nothing
  watcher->Poll();
  EXPECT_EQ(changes.count(), 1);
  lists.A = std::vector<std::string>{"1\tZemtrak"};
  watcher->Poll();
  EXPECT_EQ(changes.count(), 2) << "compared with the last list that was taken";

  lists.Busy = true;
  const int reads = lists.Reads;
  lists.A = std::vector<std::string>{};
  watcher->Poll();
  EXPECT_EQ(lists.Reads, reads) << "no list while the owner lists";
  EXPECT_EQ(changes.count(), 2);
  lists.Busy = false;
  watcher->Poll();
  EXPECT_EQ(changes.count(), 3);
}

class ListedKeys : public BenchTest {};

TEST_F(ListedKeys, ListsWithoutOpeningOrWaiting) {
  ASSERT_NE(InstalledDriver(dkFtdi), nullptr);
  ASSERT_NE(InstalledDriver(dkQm), nullptr);
  Plug(Driver::Ftdi, "1001");
  Plug(Driver::Ftdi, "1002", [](ztemu::DeviceConfig& c) { c.description = ""; });  // held
  const int qm = Plug(Driver::Qm, "2001", [](ztemu::DeviceConfig& c) { c.devType = 3; });
  ztemu::ClearLogs();

  EXPECT_EQ(ListedDeviceKeys(dkFtdi), std::vector<std::string>{"\tbusy"})
      << "a device another program holds is a state of its own, not waited out";
  EXPECT_EQ(ListedDeviceKeys(dkQm), (std::vector<std::string>{"2001\t3"}));
  ztemu::Unplug(ztemu::FindDevice(Driver::Ftdi, "1002"));
  EXPECT_EQ(ListedDeviceKeys(dkFtdi), std::vector<std::string>{"1001\t65535"});
  for (const auto& call : ztemu::CallLog(-1)) {
    EXPECT_TRUE(call.Function == "FT_CreateDeviceInfoList" ||
                call.Function == "FT_GetDeviceInfoList" || call.Function == "QM_GetListDevices")
        << call.Function;
  }
  for (int id : ztemu::DeviceIds()) EXPECT_TRUE(ztemu::CallLog(id).empty()) << id;

  ztemu::Unplug(qm);
  EXPECT_EQ(ListedDeviceKeys(dkQm), std::vector<std::string>{});
  ztemu::SetCallFailure("FT_CreateDeviceInfoList", 4);
  EXPECT_EQ(ListedDeviceKeys(dkFtdi), std::nullopt);
  ztemu::SetCallFailure("FT_CreateDeviceInfoList", 0);
}
