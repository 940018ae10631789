// What the window does by itself while nothing changes in the device lists: a tracker back in
// its bootloader within one reading of the lists is flashed, a tracker that failed identification
// is tried again (its repeated failure said once), and an FTDI device that another program holds
// is named once and keeps no FTDI tracker out.
#include <QByteArray>
#include <QProgressBar>
#include <QRegularExpression>

#include "tests/support/WindowFixture.h"

using ztemu::Driver;

namespace {

// ZTLOADER_HOTPLUG for the windows of one test, as it was afterwards.
class HotplugSetting {
 public:
  explicit HotplugSetting(const char* value) : before_(qgetenv("ZTLOADER_HOTPLUG")) {
    qputenv("ZTLOADER_HOTPLUG", value);
  }
  ~HotplugSetting() {
    if (before_.isNull()) {
      qunsetenv("ZTLOADER_HOTPLUG");
    } else {
      qputenv("ZTLOADER_HOTPLUG", before_);
    }
  }

 private:
  const QByteArray before_;
};

}  // namespace

// Its cases that take seconds (the `Slow` suffix labels them, cmake/ZtTests.cmake).
class WindowAgainSlow : public WindowTest {
 protected:
  // The tracker's flash holds the built-in image and no run goes on: facts of the bench.
  bool WaitForImageIn(int id, int timeoutMs = 60000) {
    const std::vector<uint8_t> expected = FlashAfterBuiltinImage();
    return WaitUntil([&] { return !Flashing() && ztemu::ReadFlash(id) == expected; }, timeoutMs,
                     100);
  }
};

// The device lists are read once a second, and a tracker away for less than that looks as if it
// had never left: the panel of a restarted one said "replug" for good. It is asked again while it
// is listed, and flashed when its bootloader answers.
TEST_F(WindowAgainSlow, ATrackerBackInItsBootloaderWithinOneReadingOfTheListsIsFlashed) {
  const HotplugSetting poll("poll");
  struct Case {
    const char* Name;
    std::function<void(ztemu::DeviceConfig&)> Change;
    bool PulledDuringFlash;
  };
  const Case cases[] = {
      {"restarted, away for 300 ms",
       [](auto& c) {
         c.BootMode = false;
         c.AfterRestart = ztemu::AfterRestart::Reenumerate;
         c.ReenumerateMs = 300;
       },
       false},
      {"restarted in place",
       [](auto& c) {
         c.BootMode = false;
         c.AfterRestart = ztemu::AfterRestart::Boot;
       },
       false},
      {"pulled out during its flash and put back at once", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ztemu::Reset();
    const int id = Plug(Driver::Ftdi, "R300", c.Change);
    Open({}, /*autoFlash=*/true);
    if (c.PulledDuringFlash) {
      ASSERT_TRUE(WaitUntil(
          [&] {
            const std::optional<Tracker> dev = Record(dkFtdi, "R300");
            return dev && form->Poller.Flashing(*dev) &&
                   PanelControl<QProgressBar>(dev, "barProgress")->value() >= 10;
          },
          60000));
      ztemu::Unplug(id);
      ztemu::Replug(id);
    }
    EXPECT_TRUE(WaitForImageIn(id)) << Lines().join(u'\n').toStdString();
    const std::optional<Tracker> dev = Record(dkFtdi, "R300");
    ASSERT_NE(dev, std::nullopt);
    EXPECT_EQ(Status(dev), kFlashDoneStatus);
    EXPECT_EQ(form->Poller.Devices().size(), 1u) << "one panel for the tracker";
    form.reset();
  }
}

// A tracker whose first three opens fail, on a bench where nothing else changes: tried again by
// the window itself and flashed; its failure, the same each time, is in the log once.
TEST_F(WindowAgainSlow, ATrackerThatFailedIsTriedAgainByItselfAndItsFailureSaidOnce) {
  const int id = Plug(Driver::Ftdi, "OF3", [](auto& c) { c.OpenFailsFirst = 3; });
  Open({}, /*autoFlash=*/true);
  EXPECT_TRUE(WaitForImageIn(id, 90000)) << Lines().join(u'\n').toStdString();
  const std::optional<Tracker> dev = Record(dkFtdi, "OF3");
  ASSERT_NE(dev, std::nullopt);
  EXPECT_EQ(Status(dev), kFlashDoneStatus);
  const QStringList failures = Lines().filter(
      QRegularExpression("^" + QRegularExpression::escape(Prefix(QStringLiteral("OF3"))) +
                         R"(\(\s*\d+\)Ошибка 7 поиске новых устройств)"));
  ASSERT_EQ(failures.size(), 1) << Lines().join(u'\n').toStdString();
  EXPECT_EQ(LineColour(Find(failures[0])), kRed);
}

// An FTDI device that another program holds open (a terminal program with a USB-serial cable)
// beside FTDI trackers: named once in red, however many scans list it, and the trackers are
// flashed.
TEST_F(WindowAgainSlow, AnFtdiDeviceHeldByAnotherProgramIsNamedOnceAndKeepsNoTrackerOut) {
  Plug(Driver::Ftdi, "HELD", [](auto& c) { c.Description = ""; });
  const int ftdi = Plug(Driver::Ftdi, "1201");
  const int qm = Plug(Driver::Qm, "1202");
  Open({}, /*autoFlash=*/true);
  EXPECT_TRUE(WaitForImageIn(ftdi)) << Lines().join(u'\n').toStdString();
  EXPECT_TRUE(WaitForImageIn(qm));
  form->Poller.DeviceListChanged();
  ASSERT_TRUE(WaitForScan());
  const QString held =
      Prefix(0) + QStringLiteral("Устройство FTDI занято другой программой и пропущено");
  EXPECT_EQ(Lines().count(held), 1) << Lines().join(u'\n').toStdString();
  EXPECT_EQ(LineColour(Find(held)), kRed);
  EXPECT_EQ(form->Poller.Devices().size(), 2u);
}
