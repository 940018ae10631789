// One tracker, one outcome: what ztflash counts, reports and exits with when trackers share a
// serial, fail and come back, or restart into their bootloader within one command.
#include <QFile>
#include <algorithm>

#include "ZtflashKit.h"

namespace {

// The JSON events of one kind, in order.
std::vector<std::map<std::string, std::string>> EventsOf(const QByteArray& out,
                                                         const std::string& kind) {
  std::vector<std::map<std::string, std::string>> events;
  for (const auto& e : ZtflashTest::Events(out)) {
    if (e.at("event") == kind) events.push_back(e);
  }
  return events;
}

// "result_code result" of each report row, in the file's order.
std::vector<std::string> RowResults(const QString& report) {
  std::vector<std::string> results;
  for (const auto& row : ZtflashTest::ReportRows(report, nullptr)) {
    results.push_back(row.at("result_code") + " " + row.at("result"));
  }
  return results;
}

}  // namespace

class ZtflashOutcomeSlow : public ZtflashTest {};

// Two FTDI trackers listed with one serial: a second open of that serial finds the chip taken
// (by the other's identification or run), so one of them is flashed and the other one is not.
// The one not flashed is a tracker of its own: the command does not succeed, with --count as
// without (a later flash of that serial beside the first one's record may be the first one
// again, so it cannot count for the other).
TEST_F(ZtflashOutcomeSlow, ATrackerBesideOneWithItsSerialThatWasNotFlashedFailsTheStatus) {
  Bench("[" + Dev("ftdi", "1") + ", " + Dev("ftdi", "1") + "]");
  const QStringList modes[] = {{}, {"--count", "2"}};
  for (const QStringList& mode : modes) {
    SCOPED_TRACE(mode.join(' ').toStdString());
    const QString report = Path(QStringLiteral("r%1.csv").arg(&mode - modes));
    const RunOutput run = Run(QStringList{"flash", "--json", "--report", report} + mode);
    EXPECT_EQ(run.Exit, 1) << run.Out.toStdString() << run.Err.toStdString();
    const auto summary = EventsOf(run.Out, "summary");
    ASSERT_EQ(summary.size(), 1u) << run.Out.toStdString();
    EXPECT_GE(summary[0].at("flashed"), "1");
    EXPECT_EQ(summary[0].at("failed"), "1");
    EXPECT_EQ(summary[0].at("exit_status"), "1");
    const std::vector<std::string> rows = RowResults(report);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "0 flashed"),
              std::stoi(summary[0].at("flashed")));
    const auto notFlashed = std::count(rows.begin(), rows.end(), "-2 not opened") +
                            std::count(rows.begin(), rows.end(), "10 open failed");
    EXPECT_EQ(notFlashed, 1) << testing::PrintToString(rows);
  }
}

// A tracker whose run failed, pulled out and plugged in again while the station watches, and
// then flashed, counts by its flash: the command succeeds, and the summary counts it once.
TEST_F(ZtflashOutcomeSlow, AFailedTrackerPluggedInAgainAndFlashedCountsByItsFlash) {
  Bench("[]");
  const QString socket = Path(QStringLiteral("rig.sock"));
  env.insert(QStringLiteral("ZTEMU_CONTROL"), socket);
  const QString report = Path(QStringLiteral("r.csv"));
  QProcess* station = Start({"flash", "--count", "2", "--json", "--report", report});
  ASSERT_TRUE(processkit::WaitForBench(socket));
  QByteArray out;
  // Locked against changes: its first erase is refused.
  ASSERT_TRUE(
      Rig(socket, {"plug", QString::fromStdString(Dev("ftdi", "7", R"("erase_status": 138)"))}));
  ASSERT_TRUE(WaitForOutput(station, out, R"("event":"done","serial":"7")")) << out.toStdString();
  ASSERT_TRUE(Rig(socket, {"unplug", "--driver", "ftdi", "7"}));
  ASSERT_TRUE(WaitForOutput(station, out, R"("event":"gone","serial":"7")")) << out.toStdString();
  ASSERT_TRUE(Rig(socket, {"plug", QString::fromStdString(Dev("ftdi", "7"))}));

  RunOutput run = Finish(station);
  run.Out.prepend(out);
  EXPECT_EQ(run.Exit, 0) << run.Out.toStdString() << run.Err.toStdString();
  EXPECT_EQ(RowResults(report), (std::vector<std::string>{"5 locked", "0 flashed"}));
  const auto summary = EventsOf(run.Out, "summary");
  ASSERT_EQ(summary.size(), 1u) << run.Out.toStdString();
  EXPECT_EQ(summary[0].at("flashed"), "1");
  EXPECT_EQ(summary[0].at("failed"), "0");
}

// A maker's-library tracker that restarts into its bootloader by leaving the bus and coming back
// is flashed in the same command: one tracker, one outcome (its flash); the restart is an event
// within it. One that never comes back in its bootloader keeps "restarted" as its outcome.
TEST_F(ZtflashOutcomeSlow, ATrackerRestartedAndFlashedInOneCommandHasOneOutcome) {
  const struct {
    const char* name;
    const char* afterRestart;
    QStringList args;
    int exit;
    const char* outcome;  // "result_code result" of its one done event and its one row
  } cases[] = {
      {"comes back in its bootloader", "reenumerate", {"--count", "1"}, 0, "0 flashed"},
      {"stays in its application", "stay", {"--count", "1", "--timeout", "3"}, 1, "-1 restarted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench("[" +
          Dev("qm", "4401",
              std::string(R"("mode": "app", "reenumerate_ms": 1500, "after_restart": ")") +
                  c.afterRestart + "\"") +
          "]");
    const QString report = Path(QStringLiteral("%1.csv").arg(&c - cases));
    const RunOutput run = Run(QStringList{"flash", "--json", "--report", report} + c.args);
    EXPECT_EQ(run.Exit, c.exit) << run.Out.toStdString() << run.Err.toStdString();
    EXPECT_EQ(EventsOf(run.Out, "restarted").size(), 1u) << run.Out.toStdString();
    std::vector<std::string> done;
    for (const auto& e : EventsOf(run.Out, "done")) {
      done.push_back(e.at("result_code") + " " + e.at("result"));
    }
    EXPECT_EQ(done, std::vector<std::string>{c.outcome}) << run.Out.toStdString();
    EXPECT_EQ(RowResults(report), std::vector<std::string>{c.outcome});
  }
}
