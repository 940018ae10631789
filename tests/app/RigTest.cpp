// The program as a running rig, driven from outside its process: trackers plugged in, pulled
// out and restarted through the bench's control socket (ztemu) while the loader runs, with
// hot-plug taken from the device lists (no udev daemon here), and a loader killed mid-flash.
// A tracker must stay away longer than a list round and the scan it starts, or the window
// never sees it gone: re-enumerating trackers here take 3 s, as real ones take 1 to 3.
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "station/DeviceChangeSource.h"
#include "tests/support/LoaderKit.h"
#include "tests/support/RigScenarios.h"
#include "tests/support/WindowFixture.h"

namespace {

constexpr int kStartTimeoutMs = 30000;
constexpr int kFlashTimeoutMs = 120000;

}  // namespace

TEST(DeviceChangeKind, TheSettingOrTheSystemDecides) {
  struct Case {
    const char* setting;
    bool udevRuns;
    DeviceChangeKind expected;
  };
  const Case cases[] = {
      {nullptr, true, DeviceChangeKind::System},    {nullptr, false, DeviceChangeKind::DeviceLists},
      {"auto", true, DeviceChangeKind::System},     {"auto", false, DeviceChangeKind::DeviceLists},
      {"udev", false, DeviceChangeKind::System},    {"poll", true, DeviceChangeKind::DeviceLists},
      {"nonsense", true, DeviceChangeKind::System}, {"", false, DeviceChangeKind::DeviceLists},
      {"system", false, DeviceChangeKind::System},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseDeviceChangeKind(c.setting, c.udevRuns), c.expected)
        << (c.setting ? c.setting : "(unset)") << " " << c.udevRuns;
  }
}

class RigSlow : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_TRUE(kit.WriteScenario("[]"));
    ASSERT_TRUE(kit.WriteSettings(rigscenario::RigSettings()));
    kit.ControlBenchBySocket();
    kit.env.insert(QStringLiteral("ZTLOADER_HOTPLUG"), QStringLiteral("poll"));
  }

  // Starts the loader and waits until its bench answers; null when it never does.
  QProcess* StartLoader() {
    QProcess& loader = kit.Start();
    if (!processkit::WaitForBench(kit.BenchSocket(), kStartTimeoutMs)) {
      ADD_FAILURE() << "no bench at " << kit.BenchSocket().toStdString() << "\n" << kit.Said();
      return nullptr;
    }
    return &loader;
  }

  processkit::LoaderKit kit{dir.path()};
  // The library bench: a tracker of the maker's library beside the FTDI one.
  const rigscenario::RigTier tier{
      kit, [this] { ASSERT_NE(StartLoader(), nullptr); },
      [](int serial) {
        return QStringLiteral(R"({"driver": "qm", "serial": "%1", "dev_type": 2})")
            .arg(serial)
            .toUtf8();
      }};
};

TEST_F(RigSlow, TrackersPluggedIntoTheRunningLoaderAreFoundAndFlashed) {
  rigscenario::TrackersPluggedAtRunTimeAreFoundAndFlashed(tier);
}

TEST_F(RigSlow, ATrackerPulledOutMidFlashIsReportedAndComesBackAsNew) {
  rigscenario::ATrackerPulledMidFlashIsReportedAndComesBackAsNew(tier);
}

TEST_F(RigSlow, AnApplicationRestartedIntoItsBootloaderComesBackAndIsFlashed) {
  rigscenario::AnApplicationRestartedIntoItsBootloaderComesBackAndIsFlashed(tier);
}

TEST_F(RigSlow, ALoaderKilledMidFlashFinishesTheTrackerWhenStartedAgain) {
  const QString file = kit.Path(QStringLiteral("flash-4401.bin"));
  ASSERT_TRUE(kit.WriteScenario(
      QStringLiteral(R"([{"driver": "ftdi", "serial": "4401", "flash_file": "%1"}])")
          .arg(file)
          .toUtf8()));
  const std::vector<uint8_t> expected = FlashAfterBuiltinImage();
  ASSERT_FALSE(expected.empty());

  // Killed after its first erase, a few parts in, and well into the image.
  for (const int parts : {0, 7, 120}) {
    QProcess* loader = StartLoader();
    ASSERT_NE(loader, nullptr);
    ASSERT_TRUE(WaitUntil(
        [&] {
          return parts == 0 ? QFileInfo::exists(file)
                            : rigscenario::PartsWritten(tier, 4401) >= parts;
        },
        kFlashTimeoutMs, rigscenario::kBenchLookIntervalMs))
        << parts << "\n"
        << kit.Said();
    loader->kill();  // SIGKILL
    ASSERT_TRUE(loader->waitForFinished(kStartTimeoutMs));
    QFile f(file);
    EXPECT_EQ(f.size(), static_cast<qint64>(expected.size())) << "the whole flash, every time";
  }
  QProcess* loader = StartLoader();
  ASSERT_NE(loader, nullptr);
  ASSERT_TRUE(kit.WaitForLine(4401, rigscenario::kFlashed, 1, kFlashTimeoutMs)) << kit.Said();
  loader->terminate();
  ASSERT_TRUE(loader->waitForFinished(kStartTimeoutMs));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  EXPECT_TRUE(std::vector<uint8_t>(bytes.begin(), bytes.end()) == expected);
}
