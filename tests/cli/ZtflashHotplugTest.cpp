// ztflash waiting for trackers (--count) when the system's notifications are chosen and none
// come: the bench's trackers reach neither udev nor WM_DEVICECHANGE, as a notification lost, or
// one that came before the driver library listed the device, would leave them on a station.
#include "ZtflashKit.h"

// Its cases take seconds each (the `Slow` suffix labels them, cmake/ZtTests.cmake).
class ZtflashHotplugSlow : public ZtflashTest {};

// A tracker that restarts into its bootloader leaves the bus and comes back: the device lists,
// read beside the notifications every few seconds, find it gone and back, and it is flashed
// in the same command. It stays away longer than one such round, so that a round sees it gone.
TEST_F(ZtflashHotplugSlow, ATrackerBackFromItsRestartIsFlashedThoughNoNotificationCame) {
  env.insert(QStringLiteral("ZTLOADER_HOTPLUG"), QStringLiteral("system"));
  Bench("[" +
        Dev("qm", "4501",
            R"("mode": "app", "after_restart": "reenumerate", "reenumerate_ms": 4000, )" +
                Dump(4501)) +
        "]");
  const RunOutput run = Run({"flash", "--json", "--count", "1", "--timeout", "90"});
  EXPECT_EQ(run.Exit, 0) << run.Out.toStdString() << run.Err.toStdString();
  std::vector<std::string> done;
  for (const auto& e : Events(run.Out)) {
    if (e.at("event") == "done") done.push_back(e.at("result_code") + " " + e.at("result"));
    // The notifications started: nothing to say about them.
    EXPECT_NE(e.at("event"), "hotplug") << run.Out.toStdString();
  }
  EXPECT_EQ(done, std::vector<std::string>{"0 flashed"}) << run.Out.toStdString();
  EXPECT_TRUE(DumpHoldsImage(DumpPath(4501)));
}
