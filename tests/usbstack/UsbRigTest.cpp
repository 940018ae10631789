// The window against the real USB stack, driven from outside as a rig on a desk would be: the
// loader runs under ztemu-usb with hot-plug taken from udev alone (no list polling), trackers
// are plugged, pulled and restarted through ztemu, and the system's libftdi1 does the rest.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>

#include "UsbStackKit.h"
#include "tests/support/RigScenarios.h"

namespace {

// A qm tracker in the scenario: once the loader has taken it in, its first scan has run and its
// udev monitor listens (events are not replayed to a monitor made later).
constexpr int kSentinel = 9;
const QByteArray kSentinelTracker =
    R"({"driver": "qm", "serial": "9", "mode": "app", "restart_answer": null})";

}  // namespace

class UsbRigSlow : public UsbStackTest {
 protected:
  void StartLoader() {
    Scenario("[" + kSentinelTracker + "]");
    ASSERT_TRUE(kit.WriteSettings(rigscenario::RigSettings()));
    kit.Start();
    ASSERT_TRUE(kit.WaitForLine(kSentinel, rigscenario::kFound)) << Said();
  }

  // The chips under umockdev are FTDI's: two add events close together, two flashes through two
  // libftdi1 contexts.
  const rigscenario::RigTier tier{
      kit, [this] { StartLoader(); },
      [](int serial) {
        return QStringLiteral(R"({"driver": "ftdi", "serial": "%1"})").arg(serial).toUtf8();
      }};
};

TEST_F(UsbRigSlow, TrackersPluggedAtRunTimeComeInOnUdevEventsAndAreFlashed) {
  rigscenario::TrackersPluggedAtRunTimeAreFoundAndFlashed(tier);
}

TEST_F(UsbRigSlow, ATrackerPulledMidFlashIsReportedAndComesBackAsNew) {
  rigscenario::ATrackerPulledMidFlashIsReportedAndComesBackAsNew(tier);
}

TEST_F(UsbRigSlow, AnApplicationToldToRestartReenumeratesAndIsFlashed) {
  rigscenario::AnApplicationRestartedIntoItsBootloaderComesBackAndIsFlashed(tier);
}

TEST_F(UsbRigSlow, LatencyTimerTheProgramsSettingHoldsOverTheChipsPowerOnValue) {
  // 48 parts (6 sectors) of an image of its own.
  std::vector<uint8_t> body(48 * 512);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 13 + 5);
  const std::vector<uint8_t> image = BuildFirmwareImage("ZTQM-9.20", std::nullopt, body);
  const QString imageFile = Path(QStringLiteral("parts48.eraw"));
  QFile file(imageFile);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size()));
  file.close();
  // The chip starts at its power-on 16 ms (no latency_ms in the scenario).
  Scenario(R"([{"driver": "ftdi", "serial": "6401"}])");

  // The times of the parts, from the ms since the run's start on each "Часть" line: the mean
  // (the stamps' jitter cancels out but at the ends) and the shortest (a part that did not wait
  // for a 16 ms timer, whatever else slowed it).
  const auto partTimes = [](const QString& log, double& mean, double& shortest) {
    static const QRegularExpression part(QStringLiteral("\\(\\s*(\\d+)\\)\\s*Часть "));
    std::vector<int> at;
    for (auto m = part.globalMatch(log); m.hasNext();) at.push_back(m.next().captured(1).toInt());
    mean = shortest = -1;
    if (at.size() < 2) return;
    mean = static_cast<double>(at.back() - at.front()) / static_cast<double>(at.size() - 1);
    shortest = at[1] - at[0];
    for (size_t i = 1; i < at.size(); ++i) shortest = std::min<double>(shortest, at[i] - at[i - 1]);
  };
  struct Case {
    QByteArray setting;
    int chipMs;
    double partMs = 0;
    double shortestMs = 0;
  };
  Case cases[] = {{"", 2}, {"FtdiLatencyMs=16\r\n", 16}};
  for (Case& c : cases) {
    QDir(Path(QStringLiteral("Logs"))).removeRecursively();
    ASSERT_TRUE(kit.WriteSettings(rigscenario::RigSettings() + c.setting));
    QProcess& loader = kit.Start({imageFile});
    ASSERT_TRUE(kit.WaitForLine(6401, rigscenario::kFlashed)) << Said();
    // The timer as the program left it on the chip (until the tracker is replugged).
    EXPECT_EQ(Trackers()["6401"].value("latency_ms", -1), c.chipMs) << c.setting.toStdString();
    partTimes(kit.LogLines().join(u'\n'), c.partMs, c.shortestMs);
    EXPECT_GT(c.partMs, 0) << Said();
    loader.terminate();
    Finish(loader);
  }
  // A part is 9 pieces with 1 ms pauses; its acknowledgement then waits for the chip's timer.
  // At 16 ms each acknowledgement comes with an expiry of the timer of its own, at least 16 ms
  // after the one before. At the program's 2 ms a part waits for no such expiry; how much more
  // than 9 ms it takes is the emulation's cost and the machine's load (see BENCHMARKS.md), which
  // a run at 16 ms pays as well once it passes the timer's period.
  EXPECT_GE(cases[1].partMs, 15.5) << "with FtdiLatencyMs=16";
  EXPECT_LT(cases[0].shortestMs, cases[1].partMs) << "the program's own 2 ms";
  std::printf(
      "part: mean %.1f ms, shortest %.0f ms at the program's 2 ms; mean %.1f ms, "
      "shortest %.0f ms at 16 ms\n",
      cases[0].partMs, cases[0].shortestMs, cases[1].partMs, cases[1].shortestMs);
}
