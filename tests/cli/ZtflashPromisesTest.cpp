// What the README promises of `ztflash flash` as a station runs it for long: --count with
// trackers that still run their application, --timeout running out in the middle of the
// flashes, and --start-app seen by the tracker.
#include <signal.h>

#include <QFile>
#include <map>
#include <vector>

#include "ZtflashKit.h"
#include "firmware/FirmwareImageWriter.h"
#include "tests/support/FlashFacts.h"

namespace {

std::vector<uint8_t> FileBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The index of the first event of `kind` for `serial` at or after `from`; -1 when none.
int Find(const std::vector<std::map<std::string, std::string>>& events, const std::string& kind,
         const std::string& serial, int from = 0) {
  for (int i = from; i < static_cast<int>(events.size()); ++i) {
    const auto& e = events[static_cast<size_t>(i)];
    if (e.at("event") == kind && e.count("serial") && e.at("serial") == serial) return i;
  }
  return -1;
}

}  // namespace

class ZtflashPromiseSlow : public ZtflashTest {
 protected:
  void SetUp() override {
    ZtflashTest::SetUp();
    env.insert(QStringLiteral("ZTEMU_CONTROL"), Path(QStringLiteral("rig.sock")));
  }

  // The control socket of the bench in the next ztflash started.
  QString Socket() const { return env.value(QStringLiteral("ZTEMU_CONTROL")); }

  // ztemu on the bench of the running ztflash: its exit status and what it printed.
  std::pair<int, QByteArray> Rig(const QStringList& args) {
    QByteArray said;
    const int status = processkit::RunZtemu(Socket(), args, &said);
    return {status, said};
  }
};

// Trackers that run their application are restarted, wait for the operator's replug and are
// then flashed; --count counts the flashes, not the restarts, so the command waits for them.
TEST_F(ZtflashPromiseSlow, CountFlashesApplicationTrackersOnceTheyAreReplugged) {
  const std::string app = "\"mode\": \"app\", \"after_restart\": \"stay\", ";
  Bench("[" + Dev("ftdi", 1101, app + Dump(1101)) + ", " + Dev("qm", 1102, app + Dump(1102)) + "]");
  const QString report = Path(QStringLiteral("r.csv"));
  QProcess* station = Start({"flash", "--count", "2", "--json", "--report", report});
  QByteArray out;
  for (const char* serial : {"1101", "1102"}) {
    SCOPED_TRACE(serial);
    const QByteArray quoted = QByteArray("\"serial\":\"") + serial + "\"";
    ASSERT_TRUE(WaitForOutput(station, out, "{\"event\":\"restarted\"," + quoted))
        << out.toStdString();
    // The operator pulls it and, once the station has seen it go, plugs it in again.
    ASSERT_EQ(Rig({"unplug", serial}).first, 0) << Rig({"list"}).second.toStdString();
    ASSERT_TRUE(WaitForOutput(station, out, "{\"event\":\"gone\"," + quoted)) << out.toStdString();
    ASSERT_EQ(Rig({"replug", serial}).first, 0);
  }
  RunOutput run = Finish(station);
  run.Out.prepend(out);
  EXPECT_EQ(run.Exit, 0) << run.Out.toStdString() << run.Err.toStdString();

  const auto events = Events(run.Out);
  for (const std::string serial : {"1101", "1102"}) {
    SCOPED_TRACE(serial);
    const int restarted = Find(events, "restarted", serial);
    const int gone = Find(events, "gone", serial, restarted);
    const int start = Find(events, "start", serial, gone);
    const int done = Find(events, "done", serial, start);
    ASSERT_GE(restarted, 0);
    ASSERT_GT(gone, restarted);
    ASSERT_GT(start, gone) << "flashed only after its replug";
    ASSERT_GT(done, start);
    EXPECT_EQ(events[static_cast<size_t>(done)].at("result_code"), "0");
    EXPECT_EQ(Find(events, "done", serial, done + 1), -1) << "a second outcome after the flash";
    EXPECT_TRUE(DumpHoldsImage(DumpPath(std::stoi(serial))));
  }
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().at("event"), "summary");
  EXPECT_EQ(events.back().at("flashed"), "2");

  // The last row of each tracker is its flash.
  std::map<std::string, std::string> lastCode;
  for (const auto& row : ReportRows(report, nullptr))
    lastCode[row.at("serial")] = row.at("result_code");
  EXPECT_EQ(lastCode, (std::map<std::string, std::string>{{"1101", "0"}, {"1102", "0"}}));
}

// --timeout bounds the whole command: runs under way stop between sectors (the trackers are
// told the flash failed), each gets its row and its line in the table, and the status says that
// not every tracker was flashed.
TEST_F(ZtflashPromiseSlow, ATimeoutMidFlashStopsTheRunsBetweenSectors) {
  // An image over the whole application range of the 512 KiB map: 944 parts, which take at
  // least 8.5 s at the pauses the protocol mandates (8 ms a part on the maker's library, 9 ms on
  // FTDI), so the timeout always comes before the end.
  constexpr uint32_t kRangeStart = 0xA000;
  constexpr uint32_t kRangeEnd = 0x80000;
  constexpr int kTimeoutS = 5;
  std::vector<uint8_t> body(kRangeEnd - kRangeStart);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7 + (i >> 9) + 1);
  const std::vector<uint8_t> image = BuildFirmwareImage("ZTQM-9.20", std::nullopt, body);
  const QString imageFile = Path(QStringLiteral("whole.eraw"));
  {
    QFile file(imageFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size()));
  }
  // A flash of zeros shows which sectors a run erased.
  const std::string zeros = "\"flash_fill\": 0, ";
  Bench("[" + Dev("ftdi", 1201, zeros + Dump(1201)) + ", " + Dev("qm", 1202, zeros + Dump(1202)) +
        "]");
  const QString report = Path(QStringLiteral("r.csv"));
  const RunOutput run = Run(
      {"flash", "--image", imageFile, "--timeout", QString::number(kTimeoutS), "--report", report});
  EXPECT_EQ(run.Exit, 1) << run.Out.toStdString() << run.Err.toStdString();
  EXPECT_TRUE((run.Out + run.Err).contains("timed out after 5 s"))
      << run.Out.toStdString() << run.Err.toStdString();
  // The table: a row for each tracker, and the count.
  EXPECT_TRUE(run.Out.contains("flashed 0, failed 2, restarted 0")) << run.Out.toStdString();
  for (const char* serial : {"1201", "1202"}) {
    bool rowInTable = false;
    for (const QByteArray& line : run.Out.split('\n'))
      rowInTable |= line.contains(serial) && line.contains("stopped");
    EXPECT_TRUE(rowInTable) << serial << "\n" << run.Out.toStdString();
  }

  const auto rows = ReportRows(report, nullptr);
  ASSERT_EQ(rows.size(), 2u);
  const flashfacts::Layout& map = *flashfacts::LayoutOf(flashfacts::kCpu512K);
  for (const auto& row : rows) {
    const std::string& serial = row.at("serial");
    SCOPED_TRACE(serial);
    EXPECT_EQ(row.at("result_code"), "11");
    EXPECT_EQ(row.at("result"), "stopped");

    // Stopped between sectors: each sector of the range holds the image whole or is untouched,
    // the written ones first, and the run got somewhere but not to the end.
    const std::vector<uint8_t> flash = FileBytes(DumpPath(std::stoi(serial)));
    ASSERT_EQ(flash.size(), kRangeEnd);
    int written = 0, untouched = 0, parts = 0;
    for (uint32_t start = kRangeStart; start < kRangeEnd; start = map.SectorEndOf(start)) {
      const uint32_t end = map.SectorEndOf(start);
      const bool image = std::equal(flash.begin() + start, flash.begin() + end,
                                    body.begin() + (start - kRangeStart));
      const bool zero =
          std::all_of(flash.begin() + start, flash.begin() + end, [](uint8_t b) { return b == 0; });
      EXPECT_TRUE(image || zero) << "the sector at 0x" << std::hex << start << " was cut";
      EXPECT_FALSE(image && untouched > 0) << "a sector written after one left out";
      written += image ? 1 : 0;
      untouched += zero ? 1 : 0;
      parts += image ? static_cast<int>((end - start) / 512) : 0;
    }
    EXPECT_GT(written, 0);
    EXPECT_GT(untouched, 0);
    EXPECT_EQ(row.at("parts_written"), std::to_string(parts));
  }
}

// --start-app: after a good flash the tracker is told to start its application, which it then
// runs (the bench shows it in application mode); without the switch it stays in its bootloader.
TEST_F(ZtflashPromiseSlow, StartAppLeavesTheFlashedTrackerInItsApplication) {
  struct Case {
    bool StartApp;
    const char* Mode;
  };
  for (const Case c : {Case{true, "\tapp\t"}, Case{false, "\tboot\t"}}) {
    SCOPED_TRACE(c.StartApp);
    Bench("[" + Dev("ftdi", 1301, Dump(1301)) + "]");
    env.insert(QStringLiteral("ZTEMU_CONTROL"),
               Path(QStringLiteral("rig-%1.sock").arg(c.StartApp ? "start" : "stay")));
    QStringList args = {"flash", "--watch", "--json"};
    if (c.StartApp) args << "--start-app";
    QProcess* station = Start(args);
    QByteArray out;
    ASSERT_TRUE(WaitForOutput(station, out, "{\"event\":\"done\",\"serial\":\"1301\""))
        << out.toStdString();
    const auto [listed, said] = Rig({"list"});
    ASSERT_EQ(listed, 0) << said.toStdString();
    EXPECT_TRUE(said.contains(c.Mode)) << said.toStdString();
    ::kill(static_cast<pid_t>(station->processId()), SIGTERM);
    RunOutput run = Finish(station);
    run.Out.prepend(out);
    EXPECT_EQ(run.Exit, 130);
    const auto events = Events(run.Out);
    const int done = Find(events, "done", "1301");
    ASSERT_GE(done, 0);
    EXPECT_EQ(events[static_cast<size_t>(done)].at("result_code"), "0");
    EXPECT_TRUE(DumpHoldsImage(DumpPath(1301)));
    QFile::remove(DumpPath(1301));
  }
}
