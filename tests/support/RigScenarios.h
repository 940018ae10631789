// The rig's scenarios, each written once and played on both tiers of the bench: the stand-in
// driver libraries, with hot-plug taken from the device lists (tests/app/RigTest.cpp), and the
// emulated USB chips under umockdev, with hot-plug from udev's events alone
// (tests/usbstack/UsbRigTest.cpp). The loader runs with automatic flashing and its log file on,
// and the trackers are plugged, pulled and restarted through ztemu while it runs. A tier says how
// its loader is started and which tracker goes beside an FTDI one.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "tests/support/LoaderKit.h"
#include "tests/support/WindowFixture.h"

namespace rigscenario {

const QString kFlashed = QStringLiteral("Прошивка завершена успешно");
const QString kGone = QStringLiteral("Прибор отключен");
const QString kFound = QStringLiteral("Прибор подключен");

// How often a wait asks the bench: each look runs ztemu.
constexpr int kBenchLookIntervalMs = 100;

// The settings every rig scenario starts the loader with: automatic flashing and the log file on.
inline QByteArray RigSettings() {
  return processkit::LoaderSettings().AutoFlash().LogToFile().Text();
}

struct RigTier {
  processkit::LoaderKit& Kit;
  // Starts the loader (with RigSettings()) and returns once it is watching for trackers: its
  // bench answers, or a tracker of its scenario has been taken in.
  std::function<void()> StartLoader;
  // A tracker plugged in beside an FTDI one in the first scenario, as JSON of the scenario's
  // keys with its serial given.
  std::function<QByteArray(int serial)> TrackerBeside;
};

// The tracker's parts written since it was plugged in, as ztemu lists it; -1 when not there.
inline int PartsWritten(const RigTier& tier, int serial) {
  QString out;
  if (tier.Kit.Ztemu({QStringLiteral("list")}, &out) != 0) return -1;
  for (const QString& line : out.split(u'\n')) {
    const QStringList f = line.split(u'\t');
    if (f.size() >= 6 && f[1] == QString::number(serial) && f[2] == QStringLiteral("present")) {
      return f[5].section(u'=', 1).toInt();
    }
  }
  return -1;
}

// The tracker's whole flash as the bench dumps it.
inline std::vector<uint8_t> Dump(const RigTier& tier, int serial) {
  const QString file = tier.Kit.Path(QStringLiteral("%1.bin").arg(serial));
  if (tier.Kit.Ztemu({QStringLiteral("dump"), QString::number(serial), file}) != 0) return {};
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = f.readAll();
  return {bytes.begin(), bytes.end()};
}

inline int Plug(const RigTier& tier, const QByteArray& json) {
  return tier.Kit.Ztemu({QStringLiteral("plug"), QString::fromUtf8(json)});
}

// Two trackers plugged into the running loader at once are each found once, though the device
// lists are read again and again, and flashed: their flash holds the built-in image.
inline void TrackersPluggedAtRunTimeAreFoundAndFlashed(const RigTier& tier) {
  processkit::LoaderKit& kit = tier.Kit;
  ASSERT_NO_FATAL_FAILURE(tier.StartLoader());
  ASSERT_EQ(Plug(tier, R"({"driver": "ftdi", "serial": "4101"})"), 0);
  ASSERT_EQ(Plug(tier, tier.TrackerBeside(4102)), 0);
  ASSERT_TRUE(kit.WaitForLine(4101, kFlashed)) << kit.Said();
  ASSERT_TRUE(kit.WaitForLine(4102, kFlashed)) << kit.Said();
  const std::vector<uint8_t> image = FlashAfterBuiltinImage();
  ASSERT_FALSE(image.empty());
  for (const int serial : {4101, 4102}) {
    EXPECT_EQ(kit.Count(serial, kFound), 1) << serial << ": found once\n" << kit.Said();
    EXPECT_TRUE(Dump(tier, serial) == image) << serial;
  }
}

// A tracker pulled out in the middle of its flash is reported gone, not flashed; its record went
// with the report, so plugged in again it is a new tracker and is flashed whole.
inline void ATrackerPulledMidFlashIsReportedAndComesBackAsNew(const RigTier& tier) {
  processkit::LoaderKit& kit = tier.Kit;
  ASSERT_NO_FATAL_FAILURE(tier.StartLoader());
  ASSERT_EQ(Plug(tier, R"({"driver": "ftdi", "serial": "4201"})"), 0);
  ASSERT_TRUE(WaitUntil([&] { return PartsWritten(tier, 4201) >= 20; },
                        processkit::kProcessTimeoutMs, kBenchLookIntervalMs))
      << kit.Said();
  ASSERT_EQ(kit.Ztemu({QStringLiteral("unplug"), QStringLiteral("4201")}), 0);
  ASSERT_TRUE(kit.WaitForLine(4201, kGone)) << kit.Said();
  EXPECT_EQ(kit.Count(4201, kFlashed), 0) << kit.Said();

  ASSERT_EQ(kit.Ztemu({QStringLiteral("replug"), QStringLiteral("4201")}), 0);
  ASSERT_TRUE(kit.WaitForLine(4201, kFlashed)) << kit.Said();
  EXPECT_EQ(kit.Count(4201, kFound), 2) << kit.Said();
}

// An application told to restart into its bootloader leaves, comes back in its bootloader and is
// flashed; the application's record left with it. It stays away until the test has seen the
// loader let it go, however slow the machine: the replug brings it back.
inline void AnApplicationRestartedIntoItsBootloaderComesBackAndIsFlashed(const RigTier& tier) {
  processkit::LoaderKit& kit = tier.Kit;
  ASSERT_NO_FATAL_FAILURE(tier.StartLoader());
  ASSERT_EQ(Plug(tier, R"({"driver": "ftdi", "serial": "4301", "mode": "app",
                           "after_restart": "reenumerate", "reenumerate_ms": 600000})"),
            0);
  ASSERT_TRUE(kit.WaitForLine(4301, kGone)) << kit.Said();
  ASSERT_EQ(kit.Ztemu({QStringLiteral("replug"), QStringLiteral("4301")}), 0);
  ASSERT_TRUE(kit.WaitForLine(4301, kFlashed)) << kit.Said();
  EXPECT_EQ(kit.Count(4301, QStringLiteral("Команда запуска загрузчика обработана")), 1)
      << kit.Said();
  EXPECT_EQ(kit.Count(4301, QStringLiteral("Режим работы - Прошивка")), 1) << kit.Said();
  EXPECT_EQ(kit.Count(4301, QStringLiteral("Режим работы - Загрузчик")), 1) << kit.Said();
  EXPECT_EQ(kit.Count(4301, kGone), 1) << "the application's record left with it";
}

}  // namespace rigscenario
