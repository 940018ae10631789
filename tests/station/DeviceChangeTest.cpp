// The poller's device-change source when the system's notifications tell nothing: the device
// lists back them up every few seconds, and notifications that cannot start leave the lists
// watched, said once. The emulated bench never reaches udev, so with udev chosen no
// notification ever comes for its trackers: what the poller finds, the lists found.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulator/EmuControl.h"
#include "station/DeviceChangeSource.h"
#include "station/DevicePoller.h"
#include "tests/support/WaitUntil.h"

namespace {

// A scan and identification on a loaded machine: nothing when they come sooner.
constexpr int kScanWaitMs = 30000;

class ListeningFrontEnd : public PollerFrontEnd {
 public:
  void LogLine(const EventLine&) override {}
  bool LoadFirmware(FirmwareBlockList&, FirmwareVersion&) override { return false; }
  void DeviceAdded(const Tracker& dev) override { Added.push_back(dev.SerialText()); }
  void ScanEnded() override { ++Scans; }
  void DeviceNotificationsFailed(const std::string& reason) override { Failures.push_back(reason); }
  std::vector<std::string> Added, Failures;
  int Scans = 0;
};

// Sets an environment variable for the test's time and puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (qEnvironmentVariableIsSet(name)) saved_ = qgetenv(name);
    qputenv(name, value);
  }
  ~ScopedEnv() {
    if (saved_) {
      qputenv(name_, *saved_);
    } else {
      qunsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<QByteArray> saved_;
};

class DeviceChangeSlow : public ::testing::Test {
 protected:
  void SetUp() override { ztemu::Reset(); }
  void TearDown() override {
    poller.reset();
    ztemu::Reset();
  }

  // A poller that watches the system's notifications, after its first scan.
  void StartWatching() {
    poller = std::make_unique<DevicePoller>(frontEnd);
    const DriverLibs& libs = poller->Start({}, DevicePoller::Hotplug::Watched);
    ASSERT_TRUE(libs.Ftdi.Present() && libs.Qm.Present()) << "LD_LIBRARY_PATH: the bench";
    ASSERT_TRUE(WaitUntil([&] { return frontEnd.Scans >= 1 && !poller->Busy(); }, kScanWaitMs));
  }

  static void Plug(const std::string& serial) {
    ztemu::DeviceConfig config;
    config.Driver = ztemu::Driver::Qm;
    config.Serial = serial;
    ztemu::Plug(config);
  }

  ScopedEnv hotplug{"ZTLOADER_HOTPLUG", "udev"};
  ListeningFrontEnd frontEnd;
  std::unique_ptr<DevicePoller> poller;
};

TEST_F(DeviceChangeSlow, ListsBackTheSystemNotificationsUpWhenNoneCome) {
  StartWatching();
  const DeviceChangeSource* source = poller->DeviceChanges();
  ASSERT_NE(source, nullptr);
  ASSERT_EQ(source->Kind(), DeviceChangeKind::System) << source->SystemFailure();
  EXPECT_EQ(source->BackstopMs(), kDeviceListBackstopMs);

  QElapsedTimer clock;
  clock.start();
  Plug("901");
  // One backstop round lists it, and the scan it brings identifies it.
  ASSERT_TRUE(WaitUntil([&] { return frontEnd.Added.size() == 1; }, kScanWaitMs))
      << "a tracker that no notification told of was never found";
  EXPECT_EQ(frontEnd.Added[0], "901");
  EXPECT_LT(clock.elapsed(), 2 * kDeviceListBackstopMs + kScanWaitMs / 3);
  EXPECT_TRUE(frontEnd.Failures.empty());
}

// The test switch for the tests that prove a path by the notifications alone.
TEST_F(DeviceChangeSlow, BackstopSwitchedOffLeavesTheNotificationsAlone) {
  const ScopedEnv off("ZTLOADER_HOTPLUG_BACKSTOP", "off");
  StartWatching();
  EXPECT_EQ(poller->DeviceChanges()->BackstopMs(), 0);
  Plug("902");
  ServeEventsFor(2 * kDeviceListBackstopMs);
  EXPECT_TRUE(frontEnd.Added.empty());
}

// A udev monitor that cannot be made (tests/support/FailingUdevMonitor.cpp): said once, after
// the front end is ready, and the lists are watched once a second.
TEST_F(DeviceChangeSlow, NotificationsThatCannotStartAreSaidOnceAndTheListsWatched) {
  const ScopedEnv fails("ZTTEST_UDEV_MONITOR_FAILS", "1");
  StartWatching();
  const DeviceChangeSource* source = poller->DeviceChanges();
  EXPECT_EQ(source->Chosen(), DeviceChangeKind::System);
  EXPECT_EQ(source->Kind(), DeviceChangeKind::DeviceLists);
  EXPECT_NE(source->SystemFailure().find("udev monitor"), std::string::npos)
      << source->SystemFailure();
  ASSERT_EQ(frontEnd.Failures.size(), 1u);
  EXPECT_EQ(frontEnd.Failures[0], source->SystemFailure());

  // The lists are watched through the libraries the station loaded before the source started.
  Plug("903");
  ASSERT_TRUE(WaitUntil([&] { return frontEnd.Added.size() == 1; }, kScanWaitMs));
  EXPECT_EQ(frontEnd.Failures.size(), 1u);
}

}  // namespace
