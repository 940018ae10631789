// Windows' device-change notification reaches the station: WM_DEVICECHANGE sent to the
// notification window restarts the scan timer, and a scan follows; what is no change of devices
// starts none. The test is the system here, sending what Windows sends. Slow: a new Wine prefix
// announces its devices for a while, and the test waits until it is quiet.
#include <windows.h>
// After windows.h, which it needs.
#include <dbt.h>
#include <gtest/gtest.h>

#include <optional>

#include <QCoreApplication>
#include <cstdlib>

#include "station/DeviceChangeSource.h"
#include "station/DevicePoller.h"
#include "tests/support/WaitUntil.h"

namespace {

// A scan ends within moments; the wait leaves room for a machine busy with a whole suite (it
// costs nothing when the scan comes).
constexpr int kScanWaitMs = 10000;
// Longer than the scan timer's 100 ms and a scan without devices, with room for a busy machine.
constexpr int kNoScanWatchMs = 1000;
// How long no scan must have run before the test sends anything.
constexpr int kQuietMs = 2000;

// Until no scan has run or been due for `quietMs`: the system's own notifications (a new Wine
// prefix announces its devices for a while) are over, and a scan now is the test's doing.
bool WaitForQuiet(const DevicePoller& poller, const int& scans, int quietMs) {
  int seen = scans;
  int quietFor = 0;
  constexpr int kStepMs = 100;
  for (int waited = 0; waited < kScanWaitMs * 4; waited += kStepMs) {
    ServeEventsFor(kStepMs);
    quietFor = (scans == seen && !poller.Busy()) ? quietFor + kStepMs : 0;
    seen = scans;
    if (quietFor >= quietMs) return true;
  }
  return false;
}

class CountingFrontEnd : public PollerFrontEnd {
 public:
  void LogLine(const EventLine&) override {}
  bool LoadFirmware(FirmwareBlockList&, FirmwareVersion&) override { return false; }
  void ScanEnded() override { ++Scans; }
  int Scans = 0;
};

// This process's notification window. Tests run side by side in one Wine prefix, and each
// process's window is found among all the message-only windows of the desktop: a test that took
// another's window notified that process, and waited in vain for its own scan.
HWND NotificationWindow() {
  for (HWND window = nullptr;;) {
    window = FindWindowExW(HWND_MESSAGE, window, L"ZemtrakUsbDeviceNotifications", nullptr);
    DWORD process = 0;
    if (window == nullptr ||
        (GetWindowThreadProcessId(window, &process) != 0 && process == GetCurrentProcessId())) {
      return window;
    }
  }
}

struct NotificationCase {
  WPARAM Event;
  bool Scans;
};

// What Windows sends with an arrival or a removal: the device interface's broadcast. Such a
// message carries a pointer, so it is sent, never posted.
LRESULT Notify(HWND window, WPARAM event) {
  DEV_BROADCAST_DEVICEINTERFACE_W broadcast = {};
  broadcast.dbcc_size = sizeof broadcast;
  broadcast.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  const bool withBroadcast = event == DBT_DEVICEARRIVAL || event == DBT_DEVICEREMOVECOMPLETE;
  return SendMessageW(window, WM_DEVICECHANGE, event,
                      withBroadcast ? reinterpret_cast<LPARAM>(&broadcast) : 0);
}

// A poller that watches the system's notifications (auto leaves them to the device lists under
// Wine) and nothing else (the device lists' backstop is off: a scan here is the notification's
// doing), after its first scan, 100 ms after the start, with its notification window found.
class DeviceNotificationWindowSlow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read when the poller is made.
    _putenv_s("ZTLOADER_HOTPLUG", "system");
    _putenv_s("ZTLOADER_HOTPLUG_BACKSTOP", "off");
    poller.emplace(frontEnd);
    poller->Start({}, DevicePoller::Hotplug::Watched);
    // The window was made and RegisterDeviceNotificationW accepted it: a refusal would have
    // left the source watching the device lists, with the system's reason.
    const DeviceChangeSource* source = poller->DeviceChanges();
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(source->Kind(), DeviceChangeKind::System) << source->SystemFailure();
    EXPECT_EQ(source->SystemFailure(), "");
    EXPECT_EQ(source->BackstopMs(), 0);
    ASSERT_TRUE(WaitUntil([&] { return frontEnd.Scans >= 1; }, kScanWaitMs));
    window = NotificationWindow();
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override {
    poller.reset();
    _putenv_s("ZTLOADER_HOTPLUG", "");
    _putenv_s("ZTLOADER_HOTPLUG_BACKSTOP", "");
  }

  CountingFrontEnd frontEnd;
  std::optional<DevicePoller> poller;
  HWND window = nullptr;
};

TEST_F(DeviceNotificationWindowSlow, DeviceChangeStartsScanOtherEventsDoNot) {
  const NotificationCase cases[] = {
      {DBT_DEVNODES_CHANGED, true},     {DBT_QUERYCHANGECONFIG, false}, {DBT_DEVICEARRIVAL, true},
      {DBT_DEVICEREMOVECOMPLETE, true}, {DBT_CONFIGCHANGED, false},
  };
  for (const NotificationCase& c : cases) {
    ASSERT_TRUE(WaitForQuiet(*poller, frontEnd.Scans, kQuietMs));
    const int before = frontEnd.Scans;
    Notify(window, c.Event);
    if (c.Scans) {
      EXPECT_TRUE(
          WaitUntil([&] { return frontEnd.Scans == before + 1 && !poller->Busy(); }, kScanWaitMs))
          << "event " << c.Event;
    } else {
      ServeEventsFor(kNoScanWatchMs);
      EXPECT_EQ(frontEnd.Scans, before) << "event " << c.Event;
    }
  }
}

// A burst of notifications within the timer's 100 ms makes one scan.
TEST_F(DeviceNotificationWindowSlow, BurstOfNotificationsMakesOneScan) {
  ASSERT_TRUE(WaitForQuiet(*poller, frontEnd.Scans, kQuietMs));
  const int before = frontEnd.Scans;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(SendMessageW(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0));
  }
  ASSERT_TRUE(WaitUntil([&] { return frontEnd.Scans > before && !poller->Busy(); }, kScanWaitMs));
  ServeEventsFor(kNoScanWatchMs);
  // One scan for the five; a second only if the system itself told of a change meanwhile.
  EXPECT_LE(frontEnd.Scans, before + 2);
}

}  // namespace
