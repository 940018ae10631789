// ztflash as a station uses it: the real program against the emulated bench.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <functional>
#include <set>

#include "ZtflashKit.h"

namespace {

const char kHeader[] =
    "time,host,serial,library,processor_id,bootloader,firmware_before,image_version,image_sha256,"
    "result_code,result,parts_written,seconds,parts_protected";

}  // namespace

class ZtflashBenchTest : public ZtflashTest {};

// Its cases that take seconds (the `Slow` suffix labels them, cmake/ZtTests.cmake).
class ZtflashBenchSlow : public ZtflashBenchTest {};

// In a stable order, by library and then by serial text, whatever order the trackers were
// listed and answered in (the application-mode one answers last).
TEST_F(ZtflashBenchTest, ListShowsAMixedBenchInTextAndJson) {
  Bench("[" + Dev("ftdi", 103) + ", " + Dev("qm", 102, "\"firmware\": \"VORN-9.14\"") + ", " +
        Dev("ftdi", 101, "\"mode\": \"app\", \"firmware\": \"ZTQM-9.11\"") + ", " + Dev("qm", 100) +
        "]");
  const RunOutput text = Run({"list"});
  EXPECT_EQ(text.Exit, 0) << text.Err.toStdString();
  const QStringList lines = QString::fromUtf8(text.Out).split(u'\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 4) << text.Out.toStdString();
  EXPECT_TRUE(lines[0].contains(QRegularExpression("^\\s*101\\s+ftdi\\s+app.*ZTQM-9.11")))
      << text.Out.toStdString();
  EXPECT_TRUE(
      lines[1].contains(QRegularExpression("^\\s*103\\s+ftdi\\s+boot.*ZTQM-9\\.12.*"
                                           "ZTQM-1\\.05.*0x26013F37")))
      << text.Out.toStdString();
  EXPECT_TRUE(lines[2].contains(QRegularExpression("^\\s*100\\s+qm\\s+boot")))
      << text.Out.toStdString();
  EXPECT_TRUE(lines[3].contains(QRegularExpression("^\\s*102\\s+qm\\s+boot.*VORN-9.14")))
      << text.Out.toStdString();

  const RunOutput json = Run({"list", "--json"});
  EXPECT_EQ(json.Exit, 0);
  const auto events = Events(json.Out);
  ASSERT_EQ(events.size(), 4u);
  const std::map<std::string, std::string> second = {
      {"serial", "103"},         {"library", "ftdi"},         {"mode", "boot"},
      {"firmware", "ZTQM-9.12"}, {"bootloader", "ZTQM-1.05"}, {"processor_id", "0x26013F37"}};
  EXPECT_EQ(events[1], second);
  EXPECT_EQ(events[0].at("serial"), "101");
  EXPECT_EQ(events[0].at("mode"), "app");
  EXPECT_EQ(events[0].at("processor_id"), "0x00000000");
  EXPECT_EQ(events[2].at("serial"), "100");
  EXPECT_EQ(events[3].at("serial"), "102");
  EXPECT_EQ(events[3].at("library"), "qm");
}

TEST_F(ZtflashBenchSlow, FlashesFourTrackersOnBothLibrariesWithAReportAndPlainOutput) {
  Bench("[" + Dev("ftdi", 201, Dump(201)) + ", " + Dev("qm", 202, Dump(202)) + ", " +
        Dev("ftdi", 203, Dump(203)) + ", " + Dev("qm", 204, Dump(204)) + "]");
  const QString report = Path(QStringLiteral("line3.csv"));
  const RunOutput run = Run({"flash", "--report", report, "--log-dir", Path("station")});
  EXPECT_EQ(run.Exit, 0) << run.Out.toStdString() << run.Err.toStdString();

  // Through a pipe: plain lines, nothing a terminal would take as a command.
  for (const char c : run.Out) {
    ASSERT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
  }
  EXPECT_TRUE(run.Out.contains("flashed 4, failed 0, restarted 0")) << run.Out.toStdString();
  EXPECT_TRUE(run.Out.contains("ZTQM-9.12 -> ZTQM-9.15")) << run.Out.toStdString();

  std::string header;
  const auto rows = ReportRows(report, &header);
  EXPECT_EQ(header, kHeader);
  ASSERT_EQ(rows.size(), 4u);
  std::set<std::string> serials;
  for (const auto& row : rows) {
    serials.insert(row.at("serial"));
    EXPECT_EQ(row.at("#columns"), "14");
    EXPECT_EQ(row.at("library"), (std::stoi(row.at("serial")) % 2) != 0 ? "ftdi" : "qm");
    EXPECT_EQ(row.at("processor_id"), "0x26013F37");
    EXPECT_EQ(row.at("bootloader"), "ZTQM-1.05");
    EXPECT_EQ(row.at("firmware_before"), "ZTQM-9.12");
    EXPECT_EQ(row.at("image_version"), "ZTQM-9.15");
    EXPECT_EQ(row.at("image_sha256"), BuiltinSha256());
    EXPECT_EQ(row.at("result_code"), "0");
    EXPECT_EQ(row.at("result"), "flashed");
    EXPECT_GT(std::stoi(row.at("parts_written")), 0);
    EXPECT_EQ(row.at("parts_protected"), "0");
    EXPECT_GT(std::stod(row.at("seconds")), 0);
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$")
                    .match(QString::fromStdString(row.at("time")))
                    .hasMatch());
  }
  EXPECT_EQ(serials, (std::set<std::string>{"201", "202", "203", "204"}));
  for (int serial : {201, 202, 203, 204}) EXPECT_TRUE(DumpHoldsImage(DumpPath(serial))) << serial;

  // The window's daily log lines, in its file format: each tracker's events and the sectors.
  const QString text = DayLog(Path("station"));
  EXPECT_TRUE(text.contains("\r\n"));
  for (const char* serial : {"201", "202", "203", "204"}) {
    const QString prefix = QStringLiteral("\tПрибор %1\t").arg(QString::fromLatin1(serial), 7);
    QStringList own;  // this tracker's lines, in order
    for (const QString& line : text.split(QStringLiteral("\r\n"))) {
      if (line.contains(prefix)) own.append(line.mid(line.indexOf(prefix) + prefix.size()));
    }
    qsizetype at = 0;
    for (const char* expected :
         {"Прибор подключен", "Режим работы - Загрузчик", "Начинаем прошивку прибора",
          "Прошивается сектора с ", "Прошивка завершена успешно"}) {
      while (at < own.size() && !own[at].contains(QString::fromUtf8(expected))) ++at;
      ASSERT_LT(at, own.size()) << serial << ": no \"" << expected << "\" in order among\n"
                                << own.join('\n').toStdString();
    }
  }
}

// What each tracker of a bench ends with, and the command's status: trackers refused with
// their codes, trackers chosen by serial, and an FTDI device whose strings cannot be read through
// every attempt (another program holds it, or the user may not open it), which costs the scan
// the FTDI list: the other library's trackers are flashed, the command says why once, and the
// status is not a success, since a tracker may have been left out.
TEST_F(ZtflashBenchSlow, EachTrackerEndsWithItsCodeAndTheStatusWithThem) {
  struct Case {
    const char* Name;
    std::vector<std::string> Devices;
    QStringList Args;  // after "flash --json"
    int Exit;
    std::map<std::string, std::string> Codes;  // the result code of each done event, by serial
    std::vector<int> Flashed;                  // trackers whose flash holds the image after
    std::vector<int> Untouched;                // trackers whose flash was never dumped
    std::function<void(const RunOutput&)> Also = {};  // what the case checks besides
  };
  const QString report = Path(QStringLiteral("r.csv"));
  const QString logs = Path(QStringLiteral("logs"));
  const std::vector<Case> cases = {
      {"refused trackers end with status one and their codes",
       {Dev("qm", 301, "\"firmware\": \"XXXX-9.12\""),  // no rule accepts it
        Dev("ftdi", 302, "\"erase_status\": 138"), Dev("qm", 303)},
       {"--report", report, "--log-dir", logs},
       1,
       {{"301", "9"}, {"302", "5"}, {"303", "0"}},
       {},
       {},
       [&](const RunOutput&) {
         std::map<std::string, std::string> results;
         for (const auto& row : ReportRows(report, nullptr)) {
           results[row.at("serial")] = row.at("result_code") + " " + row.at("result");
         }
         EXPECT_EQ(results,
                   (std::map<std::string, std::string>{
                       {"301", "9 incompatible"}, {"302", "5 locked"}, {"303", "0 flashed"}}));
         // Each refusal has the window's own line in the day's log file.
         const QString text = DayLog(logs);
         EXPECT_TRUE(text.contains(
             QStringLiteral("\tПрибор     301\tПрибор не совместим с данной версией прошивки")));
         EXPECT_TRUE(text.contains(
             QStringLiteral("\tПрибор     302\tУстановлена блокировка изменения настроек")));
       }},
      {"the serials given select the trackers to flash",
       {Dev("ftdi", 401, Dump(401)), Dev("qm", 402, Dump(402)), Dev("qm", 403, Dump(403))},
       {"--serial", "401", "--serial", "403"},
       0,
       {{"401", "0"}, {"403", "0"}},
       {401, 403},
       {402},
       [&](const RunOutput& run) {
         for (const auto& e : Events(run.Out)) {
           if (e.at("event") != "summary") {
             EXPECT_NE(e.at("serial"), "402");
           }
         }
         // A named tracker that is not there is not flashed.
         EXPECT_EQ(Run({"flash", "--serial", "401", "--serial", "999", "--quiet"}).Exit, 1);
       }},
      {"an unreadable FTDI device is said once and fails the status",
       {Dev("ftdi", 501, "\"enumerating_ms\": 600000"), Dev("qm", 502, Dump(502))},
       {},
       1,
       {{"502", "0"}},
       {502},
       {},
       [&](const RunOutput& run) {
         int said = 0;
         for (const auto& e : Events(run.Out)) {
           said += e.at("event") == "error" &&
                   e.at("message").find("an FTDI device could not be read") != std::string::npos;
         }
         EXPECT_EQ(said, 1) << run.Out.toStdString();
         // `list` says it too, and fails: a tracker may have been left out.
         const RunOutput list = Run({"list"});
         EXPECT_EQ(list.Exit, 1);
         EXPECT_TRUE(list.Err.contains("an FTDI device could not be read"))
             << list.Err.toStdString();
         EXPECT_TRUE(list.Out.contains("502")) << list.Out.toStdString();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string bench = "[";
    for (const std::string& device : c.Devices) bench += (bench.size() > 1 ? ", " : "") + device;
    Bench(bench + "]");
    const RunOutput run = Run(QStringList{"flash", "--json"} + c.Args);
    EXPECT_EQ(run.Exit, c.Exit) << run.Out.toStdString() << run.Err.toStdString();
    std::map<std::string, std::string> codes;
    for (const auto& e : Events(run.Out)) {
      if (e.at("event") == "done") codes[e.at("serial")] = e.at("result_code");
    }
    EXPECT_EQ(codes, c.Codes);
    for (int serial : c.Flashed) EXPECT_TRUE(DumpHoldsImage(DumpPath(serial))) << serial;
    for (int serial : c.Untouched) EXPECT_FALSE(QFile::exists(DumpPath(serial))) << serial;
    if (c.Also) c.Also(run);
  }
}

TEST_F(ZtflashBenchTest, StatusesForImagesLibrariesAndBenchesThatCannotBeUsed) {
  QFile bad(Path(QStringLiteral("bad.eraw")));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  QFile builtin(QStringLiteral(ZT_BUILTIN_IMAGE_FILE));
  ASSERT_TRUE(builtin.open(QIODevice::ReadOnly));
  QByteArray bytes = builtin.readAll();
  bad.write(bytes.left(bytes.size() - 100));  // shorter than its size word says
  bad.close();
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("nolibs")));

  Bench("[" + Dev("qm", 501) + "]");
  struct Case {
    const char* name;
    QStringList args;
    QString libraryPath;
    std::string benchJson;
    int exit;
    const char* stderrHas;
  };
  const Case cases[] = {
      {"usage", {"flash", "--count"}, processkit::EmulatorDir(), "", 2, "--count needs a value"},
      {"bad image",
       {"flash", "--image", Path("bad.eraw")},
       processkit::EmulatorDir(),
       "",
       2,
       "checks"},
      {"missing image",
       {"flash", "--image", Path("none.eraw")},
       processkit::EmulatorDir(),
       "",
       2,
       "no such file"},
      // The vendor's FTDI library: auto would take a libftdi1 installed on the system.
      {"no driver", {"flash", "--ftdi-driver", "d2xx"}, Path("nolibs"), "", 3, "no driver library"},
      {"no driver, list",
       {"list", "--ftdi-driver", "d2xx"},
       Path("nolibs"),
       "",
       3,
       "no driver library"},
      {"empty bench", {"flash"}, processkit::EmulatorDir(), "[]", 4, ""},
      {"empty bench, list", {"list"}, processkit::EmulatorDir(), "[]", 4, ""},
      {"empty bench, watched until the timeout",
       {"flash", "--watch", "--timeout", "1"},
       processkit::EmulatorDir(),
       "[]",
       4,
       ""},
  };
  for (const Case& c : cases) {
    if (!c.benchJson.empty()) Bench(c.benchJson);
    LibrariesFrom(c.libraryPath);
    const RunOutput run = Run(c.args);
    EXPECT_EQ(run.Exit, c.exit) << c.name << ": " << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains(c.stderrHas)) << c.name << ": " << run.Err.toStdString();
  }
  EXPECT_FALSE(QFile::exists(QDir(dir.path()).filePath("none.csv")));
}

TEST_F(ZtflashBenchSlow, ARestartedTrackerIsReportedOrWithReprobeFlashedWithoutAReplug) {
  Bench("[" + Dev("ftdi", 701, "\"mode\": \"app\", \"after_restart\": \"boot\", " + Dump(701)) +
        "]");
  const QString report = Path(QStringLiteral("r.csv"));
  const RunOutput plain = Run({"flash", "--report", report});
  EXPECT_EQ(plain.Exit, 1) << plain.Out.toStdString();
  EXPECT_TRUE(plain.Out.contains("restarted 1")) << plain.Out.toStdString();
  EXPECT_TRUE(
      plain.Out.contains("701 ftdi: restarted into its bootloader; unplug it and plug it in again"))
      << plain.Out.toStdString();
  auto rows = ReportRows(report, nullptr);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("result_code"), "-1");
  EXPECT_EQ(rows[0].at("processor_id"), "0x00000000");

  // A new process finds it in application mode again (the bench restarts with the process).
  const RunOutput reprobed = Run({"flash", "--reprobe", "--json", "--report", report});
  EXPECT_EQ(reprobed.Exit, 0) << reprobed.Out.toStdString() << reprobed.Err.toStdString();
  std::vector<std::string> kinds;
  for (const auto& e : Events(reprobed.Out)) {
    if (e.at("event") != "progress") kinds.push_back(e.at("event"));
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"found", "restarted", "start", "done", "summary"}));
  rows = ReportRows(report, nullptr);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].at("result_code"), "0");
  EXPECT_TRUE(DumpHoldsImage(DumpPath(701)));

  // What the operator is told is what happens: no replug is asked for.
  const RunOutput told = Run({"flash", "--reprobe"});
  EXPECT_EQ(told.Exit, 0) << told.Out.toStdString();
  EXPECT_TRUE(told.Out.contains(
      "701 ftdi: restarting into its bootloader; it will be identified again in a moment\n"))
      << told.Out.toStdString();
  EXPECT_FALSE(told.Out.contains("unplug")) << told.Out.toStdString();
}

// --timeout as a user gives it: a month is kept (its milliseconds once overflowed, and the limit
// with them), a value past the range says the range, and a limit that ends before the first look
// at the bus is a time-out (1), not "no tracker found" (4).
TEST_F(ZtflashBenchTest, TimeLimitsAreKeptAndSaid) {
  Bench("[" + Dev("qm", 502) + "]");
  struct Case {
    const char* Timeout;
    int Exit;
    const char* Says;  // on stdout or stderr
    const char* NotSaid;
  };
  const Case cases[] = {
      {"3000000", 0, "", "Timers"},
      {"9999999999", 2, "above 0 and up to 999999999, not 9999999999", "Timers"},
      {"0.001", 1, "timed out after 0.001 s", "no tracker found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Timeout);
    const RunOutput run = Run({"flash", "--timeout", c.Timeout});
    EXPECT_EQ(run.Exit, c.Exit) << run.Err.toStdString();
    const QByteArray said = run.Out + run.Err;
    EXPECT_TRUE(said.contains(c.Says)) << said.toStdString();
    EXPECT_FALSE(said.contains(c.NotSaid)) << said.toStdString();
  }
}

// A driver library that is not there is said at the start, with what its absence means, on
// stderr and as a JSON event; the other library's trackers are flashed as ever.
TEST_F(ZtflashBenchSlow, AMissingLibraryIsSaidAtTheStart) {
  // The maker's library and the bench it serves, without any FTDI library.
  const QString folder = Path(QStringLiteral("qmonly"));
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("qmonly")));
  // The choice comes from the command line or from the settings file; the message names which.
  struct MissingCase {
    QStringList Args;
    const char* Settings;
    const char* Said;
  };
#ifdef _WIN32
  const char* copied[] = {"ZTUSB.dll", "ztemubench.dll"};
  // Neither the vendor's library nor libftdi1 is on this system.
  const MissingCase cases[] = {
      {{}, "", "no FTDI library was found (ftd2xx.dll or libftdi1.dll)"},
      {{"--ftdi-driver", "libftdi"},
       "",
       "no FTDI library was found (libftdi1.dll, --ftdi-driver libftdi)"},
      {{},
       "FtdiDriver=libftdi",
       "no FTDI library was found (libftdi1.dll, FtdiDriver=libftdi in the settings file)"}};
#else
  const char* copied[] = {"libZTUSB.so", "libztemubench.so"};
  // The vendor's library only: auto would take a libftdi1 installed on the system.
  const MissingCase cases[] = {
      {{"--ftdi-driver", "d2xx"},
       "",
       "no FTDI library was found (libftd2xx.so, --ftdi-driver d2xx)"},
      {{},
       "FtdiDriver=d2xx",
       "no FTDI library was found (libftd2xx.so, FtdiDriver=d2xx in the settings file)"}};
#endif
  for (const char* name : copied) {
    ASSERT_TRUE(QFile::copy(processkit::EmulatorDir() + u'/' + QLatin1String(name),
                            folder + u'/' + QLatin1String(name)))
        << name;
  }
  LibrariesFrom(folder);
  // A copy of the program of its own, for a settings file beside it.
  if (QFileInfo(program).absolutePath() != QFileInfo(folder).absoluteFilePath()) {
    const QString copy = folder + QStringLiteral("/ztflash");
    ASSERT_TRUE(QFile::copy(program, copy));
    program = copy;
  }
  const QString settingsFile =
      QFileInfo(program).absolutePath() + QStringLiteral("/ZTDEZezazo.ini");
  Bench("[" + Dev("qm", 601, Dump(601)) + "]");
  for (const auto& [args, settings, said] : cases) {
    SCOPED_TRACE(said);
    ASSERT_TRUE(
        processkit::WriteFile(settingsFile, QByteArray("[COMMON]\r\n") + settings + "\r\n"));
    const RunOutput run = Run(QStringList{"flash", "--json"} + args);
    EXPECT_EQ(run.Exit, 0) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains(QByteArray(said) + ": FTDI trackers will not be seen"))
        << run.Err.toStdString();
    std::vector<std::map<std::string, std::string>> missing;
    for (const auto& e : Events(run.Out)) {
      if (e.at("event") == "driver_missing") missing.push_back(e);
    }
    ASSERT_EQ(missing.size(), 1u) << run.Out.toStdString();
    EXPECT_EQ(missing[0].at("library"), "ftdi");
    EXPECT_EQ(missing[0].at("reason"), "");
    EXPECT_TRUE(DumpHoldsImage(DumpPath(601)));
    const RunOutput list = Run(QStringList{"list"} + args);
    EXPECT_TRUE(list.Err.contains(said)) << list.Err.toStdString();
  }
}

// One ztflash at a time holds the devices of a user, whatever the system keeps the lock in (a
// lock file, a named mutex of the session): a second one leaves with 5 and names the first, and
// the lock is free again once the first has ended.
TEST_F(ZtflashBenchSlow, ASecondZtflashLeavesWhileTheFirstHoldsTheDevices) {
  Bench("[" + Dev("qm", 611, Dump(611)) + "]");
  QProcess* first = Start({"flash", "--count", "1", "--json"});
  QByteArray out;
  ASSERT_TRUE(WaitForOutput(first, out, R"("event":"found")")) << out.toStdString();

  const RunOutput second = Run({"list"});
  EXPECT_EQ(second.Exit, 5);
  EXPECT_EQ(second.Err.trimmed(),
            "ztflash: another ztflash holds the devices; try again when it has ended");

  EXPECT_EQ(Finish(first).Exit, 0);
  const RunOutput after = Run({"list"});
  EXPECT_EQ(after.Exit, 0) << after.Err.toStdString();
}
