// What ztflash finds by itself and what it says of it: a tracker back within one reading of the
// device lists, one that failed identification and opens later, an FTDI device that another
// program holds, a tracker still being identified when --count is reached, and a tracker pulled
// out during its flash. The same on Linux and under Wine.
#include <QFile>
#include <QRegularExpression>
#include <algorithm>

#include "ZtflashKit.h"

namespace {

// The events of one kind, in order.
std::vector<std::map<std::string, std::string>> Of(const QByteArray& out, const char* kind) {
  std::vector<std::map<std::string, std::string>> events;
  for (auto& e : ZtflashTest::Events(out)) {
    if (e.at("event") == kind) events.push_back(std::move(e));
  }
  return events;
}

// "result_code result" of each done event, in order.
std::vector<std::string> Outcomes(const QByteArray& out) {
  std::vector<std::string> outcomes;
  for (const auto& e : Of(out, "done")) {
    outcomes.push_back(e.at("serial") + " " + e.at("result_code") + " " + e.at("result"));
  }
  return outcomes;
}

}  // namespace

// ztflash's cases that take seconds (the `Slow` suffix labels them, cmake/ZtTests.cmake).
class ZtflashAgainSlow : public ZtflashTest {};

// A tracker restarted into its bootloader that is away for less than one reading of the lists,
// or stays on the bus, is asked again and flashed within the command: without it, --count waited
// for the time-out though the bench listed the tracker in its bootloader.
TEST_F(ZtflashAgainSlow, ARestartedTrackerBackWithinOneReadingIsFlashed) {
  env.insert(QStringLiteral("ZTLOADER_HOTPLUG"), QStringLiteral("poll"));
  const char* cases[] = {R"("after_restart": "reenumerate", "reenumerate_ms": 300)",
                         R"("after_restart": "boot")"};
  for (const char* restart : cases) {
    SCOPED_TRACE(restart);
    Bench("[" + Dev("ftdi", 300, std::string(R"("mode": "app", )") + restart + ", " + Dump(300)) +
          "]");
    const RunOutput run = Run({"flash", "--count", "1", "--timeout", "20", "--json"});
    EXPECT_EQ(run.Exit, 0) << run.Out.toStdString() << run.Err.toStdString();
    EXPECT_EQ(Outcomes(run.Out), std::vector<std::string>{"300 0 flashed"});
    EXPECT_EQ(Of(run.Out, "restarted").size(), 1u);
    EXPECT_EQ(Of(run.Out, "found").size(), 1u) << "one tracker, found once";
    EXPECT_TRUE(DumpHoldsImage(DumpPath(300)));
    QFile::remove(DumpPath(300));
  }
}

// A tracker whose first three opens fail: reported once as not opened, tried again by itself,
// and flashed; its failure, the same each time, is one line of the day's log.
TEST_F(ZtflashAgainSlow, ATrackerThatFailedIsTriedAgainAndItsFailureWrittenOnce) {
  Bench("[" + Dev("ftdi", 310, R"("open_fails": 3, )" + Dump(310)) + "]");
  const QString logDir = Path(QStringLiteral("logs"));
  const RunOutput run =
      Run({"flash", "--count", "1", "--timeout", "60", "--json", "--log-dir", logDir});
  EXPECT_EQ(run.Exit, 0) << "its last outcome flashed it\n" << run.Out.toStdString();
  EXPECT_EQ(Outcomes(run.Out), (std::vector<std::string>{"310 -2 not opened", "310 0 flashed"}));
  EXPECT_TRUE(DumpHoldsImage(DumpPath(310)));
  const QString log = DayLog(logDir);
  EXPECT_EQ(log.count(QRegularExpression(R"(310\t\(\s*\d+\)Ошибка 7 поиске новых устройств)")), 1)
      << log.toStdString();
}

// An FTDI device that another program holds, beside an FTDI tracker and one of the maker's: both
// trackers are flashed; the held device is named once and fails the status (it may be a tracker
// that was not flashed). `list` lists the trackers and fails too.
TEST_F(ZtflashAgainSlow, AnFtdiDeviceHeldByAnotherProgramIsNamedOnceAndSkipped) {
  Bench("[" + Dev("ftdi", "HELD", R"("description": "")") + ", " + Dev("ftdi", 1301, Dump(1301)) +
        ", " + Dev("qm", 1302, Dump(1302)) + "]");
  const RunOutput run = Run({"flash", "--json", "--timeout", "60"});
  EXPECT_EQ(run.Exit, 1) << run.Out.toStdString() << run.Err.toStdString();
  std::vector<std::string> outcomes = Outcomes(run.Out);
  std::sort(outcomes.begin(), outcomes.end());
  EXPECT_EQ(outcomes, (std::vector<std::string>{"1301 0 flashed", "1302 0 flashed"}));
  EXPECT_TRUE(DumpHoldsImage(DumpPath(1301)));
  int said = 0;
  for (const auto& e : Of(run.Out, "error")) {
    said += e.at("message").find("an FTDI device held by another program") != std::string::npos;
  }
  EXPECT_EQ(said, 1) << run.Out.toStdString();

  const RunOutput list = Run({"list"});
  EXPECT_EQ(list.Exit, 1) << list.Err.toStdString();
  EXPECT_TRUE(list.Err.contains("an FTDI device held by another program"))
      << list.Err.toStdString();
  EXPECT_TRUE(list.Out.contains("1301")) << list.Out.toStdString();
  EXPECT_TRUE(list.Out.contains("1302")) << list.Out.toStdString();
}

// --count reached while a tracker is still being identified: that tracker is reported as not
// identified, as at --timeout, and the command does not succeed.
TEST_F(ZtflashAgainSlow, ATrackerStillBeingIdentifiedWhenTheCountIsReachedIsReported) {
  Bench("[" + Dev("ftdi", 401) + ", " + Dev("qm", 402) + ", " +
        Dev("ftdi", 403, R"("firmware": null, "bootloader": null, "cpu_id": null)") + "]");
  const QString report = Path(QStringLiteral("r.csv"));
  const RunOutput run = Run({"flash", "--count", "2", "--json", "--report", report});
  EXPECT_EQ(run.Exit, 1) << run.Out.toStdString() << run.Err.toStdString();
  std::vector<std::string> outcomes = Outcomes(run.Out);
  std::sort(outcomes.begin(), outcomes.end());
  EXPECT_EQ(outcomes,
            (std::vector<std::string>{"401 0 flashed", "402 0 flashed", "403 -2 not identified"}));
  const auto rows = ReportRows(report, nullptr);
  ASSERT_EQ(rows.size(), 3u);
}

// A tracker pulled out during its flash: its run fails and a `gone` event says it left, whether
// the command watches for trackers or not.
TEST_F(ZtflashAgainSlow, ATrackerPulledDuringItsFlashIsReportedGone) {
  Bench("[" + Dev("ftdi", 501, R"("disconnect_after_parts": 20)") + "]");
  const QStringList modes[] = {{}, {"--count", "1"}};
  for (const QStringList& mode : modes) {
    SCOPED_TRACE(mode.join(u' ').toStdString());
    const RunOutput run = Run(QStringList{"flash", "--json", "--timeout", "60"} + mode);
    EXPECT_EQ(run.Exit, 1) << run.Out.toStdString();
    const auto done = Of(run.Out, "done");
    ASSERT_EQ(done.size(), 1u) << run.Out.toStdString();
    EXPECT_NE(done[0].at("result_code"), "0");
    const auto gone = Of(run.Out, "gone");
    ASSERT_EQ(gone.size(), 1u) << run.Out.toStdString();
    EXPECT_EQ(gone[0].at("serial"), "501");
  }
}
