// Trackers that cannot be identified beside good ones: the good ones are taken in and flashed
// as soon as they have answered, and the daily log stamps each line with its own moment.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "ZtflashKit.h"

namespace {

constexpr char kGoodTrackers[] =
    R"({"driver": "ftdi", "serial": "1111"}, {"driver": "qm", "serial": "2222"})";
// Answers neither as its bootloader nor as its application: four application-version attempts
// of 2 s each before it is given up.
constexpr char kSilentTracker[] =
    R"({"driver": "ftdi", "serial": "9999", "firmware": null, "bootloader": null,
        "cpu_id": null})";

struct StampedLine {
  QDateTime Time;
  QString Text;
};

// Every line of every daily file under `logDir`, with its stamp. The files are Windows-1251;
// the lines looked for here differ in their ASCII parts (serials, codes) already.
std::vector<StampedLine> ReadLog(const QString& logDir) {
  std::vector<StampedLine> lines;
  QDir logs(logDir + QStringLiteral("/Logs"));
  for (const QString& name : logs.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
    QFile file(logs.filePath(name));
    if (!file.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& raw : file.readAll().split('\n')) {
      const QString line = QString::fromLatin1(raw).trimmed();
      if (line.size() < 26 || line[0] != u'[') continue;
      lines.push_back(
          {QDateTime::fromString(line.mid(1, 23), QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz")),
           line.mid(26)});
    }
  }
  return lines;
}

// The stamp of the first line that matches; invalid when none does.
QDateTime FirstStamp(const std::vector<StampedLine>& lines, const QRegularExpression& pattern) {
  for (const StampedLine& line : lines) {
    if (line.Text.contains(pattern)) return line.Time;
  }
  return {};
}

// A tracker's first line: "Прибор подключен" under its prefix, whose ASCII part is its serial.
QRegularExpression ConnectedLine(const char* serial) {
  return QRegularExpression(QStringLiteral(R"(^\S+ +%1\t)").arg(QLatin1String(serial)));
}

}  // namespace

// ztflash's cases that take seconds (the `Slow` suffix labels them, cmake/ZtTests.cmake).
class ZtflashScanSlow : public ZtflashTest {};

// With a tracker that stays silent beside them, the good trackers are found and flashed; the
// silent one is reported by its serial, the whole command's status says that not every tracker
// was flashed, and the daily log stamps each line when it happened. (That the silent one keeps
// no other waiting is timed in the engine, workers.ScanSlow, and shown by the window,
// app.WindowSlow, which takes trackers in through the same poller.)
TEST_F(ZtflashScanSlow, SilentTrackerIsReportedAndEachLineStampedWhenItHappened) {
  Bench(std::string("[") + kGoodTrackers + ", " + kSilentTracker + "]");
  const QString logDir = Path(QStringLiteral("with"));
  const RunOutput beside = Run({"flash", "--json", "--log-dir", logDir});
  const std::vector<StampedLine> lines = ReadLog(logDir);
  EXPECT_EQ(beside.Exit, 1) << "a tracker was not flashed";

  int flashed = 0;
  bool silentReported = false;
  for (const auto& event : Events(beside.Out)) {
    if (event.at("event") != "done") continue;
    if (event.at("serial") == "9999") {
      silentReported = true;
      EXPECT_EQ(event.at("result_code"), "-2");
    } else {
      flashed += event.at("result_code") == "0";
    }
  }
  EXPECT_EQ(flashed, 2);
  EXPECT_TRUE(silentReported);

  // Each line is stamped when it happened: the good tracker's first line long before the
  // silent one's failure.
  const QDateTime failed =
      FirstStamp(lines, QRegularExpression(QStringLiteral(R"(^\S+ +9999\t\(\s*\d+\)\S+ 8 )")));
  ASSERT_TRUE(failed.isValid());
  EXPECT_GT(FirstStamp(lines, ConnectedLine("1111")).msecsTo(failed), 4000);
}

// A bound on the whole command that is shorter than the silent tracker's attempts still finds
// and flashes the good ones.
TEST_F(ZtflashScanSlow, SilentTrackerTimeoutShorterThanItsAttemptsStillFlashesTheOthers) {
  Bench(std::string("[") + kGoodTrackers + ", " + kSilentTracker + "]");
  const RunOutput run = Run({"flash", "--json", "--timeout", "6"});
  EXPECT_EQ(run.Err.indexOf("no tracker found"), -1) << run.Err.toStdString();
  int flashed = 0;
  for (const auto& event : Events(run.Out)) {
    if (event.at("event") == "done" && event.at("serial") != "9999") {
      flashed += event.at("result_code") == "0";
    }
  }
  EXPECT_EQ(flashed, 2) << run.Out.toStdString();
  EXPECT_EQ(run.Exit, 1);
}
