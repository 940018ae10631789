// ztflash's parts without the engine: the command line, the report file, the output modes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "cli/CliOptions.h"
#include "cli/CommandDeadline.h"
#include "cli/OutputWriter.h"
#include "cli/Report.h"
#include "cli/StationOutput.h"
#include "cli/TrackerTally.h"

namespace {

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct TempDir {
  TempDir() {
    char pattern[] = "/tmp/ztcliXXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~TempDir() { std::system(("rm -rf " + path).c_str()); }
  std::string path;
};

}  // namespace

TEST(CliOptionsTest, AcceptsTheInterfaceAndRefusesWhatItDoesNotKnow) {
  struct Case {
    const char* args;
    bool ok;
  };
  const Case cases[] = {
      {"list", true},
      {"list --json", true},
      {"list --ftdi-driver libftdi", true},
      {"flash", true},
      {"flash --image a.eraw --serial 12 --serial 013 --count 4 --timeout 2.5 --start-app "
       "--report r.csv --log-dir d --json --ftdi-driver=d2xx --reprobe",
       true},
      {"flash --watch --quiet", true},
      {"--help", true},
      {"--version", true},
      {"", false},
      {"burn", false},
      {"list --serial 5", false},  // flash's options only
      {"flash --count 2 --watch", false},
      {"flash --json --quiet", false},
      {"flash --count 0", false},
      {"flash --count x", false},
      {"flash --serial FT12AB34 --serial 3000000000 --serial 0042", true},  // serial texts
      {"flash --serial=", false},
      {"flash --timeout 0", false},
      {"flash --timeout nan", false},
      {"flash --ftdi-driver both", false},
      {"list --ftdi-latency 16", true},
      {"flash --ftdi-latency=255 --ftdi-driver libftdi", true},
      {"flash --ftdi-latency 0", false},  // the chip's timer counts 1 to 255 ms
      {"flash --ftdi-latency 256", false},
      {"flash --ftdi-latency 2ms", false},
      {"flash --ftdi-latency", false},
      {"flash --image", false},
      {"flash --watch=yes", false},
      {"flash --bogus", false},
      {"doctor", true},
      {"doctor --json --log-dir d --report r.csv --ftdi-driver libftdi --ftdi-latency 4", true},
      {"doctor --serial 5", false},  // flash's options only
      {"doctor --quiet", false},
      {"list --report r.csv", false},
  };
  for (const Case& c : cases) {
    CliOptions options;
    std::string error;
    EXPECT_EQ(ParseCliOptions(Split(c.args), options, error), c.ok) << c.args << ": " << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.args;
    }
  }

  CliOptions options;
  std::string error;
  ASSERT_TRUE(ParseCliOptions(
      Split("flash --serial 12 --serial 013 --count 4 --timeout 2.5 --ftdi-driver=libftdi "
            "--ftdi-latency 7"),
      options, error));
  EXPECT_EQ(options.Command, CliCommand::Flash);
  EXPECT_EQ(options.Serials, (std::vector<std::string>{"12", "013"}));
  EXPECT_TRUE(options.Selects("013"));
  EXPECT_FALSE(options.Selects("13"));  // the text exactly, not its number
  EXPECT_FALSE(options.Selects("14"));
  EXPECT_EQ(options.Count, 4);
  EXPECT_DOUBLE_EQ(*options.TimeoutS, 2.5);
  EXPECT_EQ(options.FtdiDriver, FtdiDriverChoice::LibFtdi);
  EXPECT_EQ(options.FtdiLatencyMs, 7);
  // Without them, the settings file's choice stands.
  ASSERT_TRUE(ParseCliOptions(Split("flash"), options, error));
  EXPECT_FALSE(options.FtdiDriver.has_value());
  EXPECT_FALSE(options.FtdiLatencyMs.has_value());
}

// --timeout's range is said when a value is outside it, and every value inside it is kept
// exactly (a month of seconds overflowed a count of milliseconds in an int).
TEST(CliOptionsTest, TimeoutsAreKeptWholeAndTheRangeIsSaid) {
  for (const char* text : {"0.001", "3000000", "999999999"}) {
    CliOptions options;
    std::string error;
    ASSERT_TRUE(ParseCliOptions({"flash", "--timeout", text}, options, error)) << error;
    EXPECT_DOUBLE_EQ(*options.TimeoutS, std::stod(text));
    const CommandDeadline deadline(options.TimeoutS);
    EXPECT_TRUE(deadline.Bounded());
    EXPECT_GE(deadline.RemainingMs(), std::min(std::stod(text) * 1000 - 100, 1.0)) << text;
    EXPECT_LE(deadline.RemainingMs(), static_cast<long long>(std::stod(text) * 1000) + 1) << text;
  }
  for (const char* text : {"9999999999", "1e10", "-1", "0"}) {
    CliOptions options;
    std::string error;
    EXPECT_FALSE(ParseCliOptions({"flash", "--timeout", text}, options, error)) << text;
    EXPECT_EQ(error, std::string("--timeout takes a number of seconds above 0 and up to "
                                 "999999999, not ") +
                         text);
  }
}

// A wait of the command (another station's lock on the report) lasts until the time-out or a
// signal, but a wait that begins after them may still take a second; it is said once, after a
// second.
TEST(CommandDeadlineTest, AWaitKeepsToTheEndAndIsSaidOnceAfterASecond) {
  bool signalled = false;
  const CommandDeadline unbounded(std::nullopt, [&signalled] { return signalled; });
  int said = 0;
  const platform::KeepWaiting wait = unbounded.Wait([&said] { ++said; });
  EXPECT_TRUE(wait(0));
  EXPECT_TRUE(wait(999));
  EXPECT_EQ(said, 0);
  EXPECT_TRUE(wait(1000));
  EXPECT_TRUE(wait(60 * 60 * 1000));
  EXPECT_EQ(said, 1);
  signalled = true;
  EXPECT_TRUE(wait(500)) << "a signal leaves a wait a second of grace";
  EXPECT_FALSE(wait(1000));

  const CommandDeadline over(0.000001);
  const auto start = std::chrono::steady_clock::now();
  while (!over.Over() && std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) {
  }
  EXPECT_TRUE(over.Over());
  EXPECT_EQ(over.RemainingMs(), 0);
  const platform::KeepWaiting late = over.Wait({});
  EXPECT_TRUE(late(0));
  EXPECT_FALSE(late(kWaitGraceMs));
}

// The writer never drops a line, and draws the newest block once the terminal has taken the
// last: blocks given while it was busy are never drawn. A line goes above the block, which is
// drawn again below it; the final block stays, and what follows comes below it.
TEST(OutputWriterTest, LinesAreKeptAndOnlyTheNewestBlockIsDrawn) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = ::open_memstream(&buffer, &size);
  {
    OutputWriter writer(out, out, true);
    for (int i = 0; i < 1000; ++i) {
      writer.Frame({"block " + std::to_string(i)});
      if (i % 100 == 0) writer.Line("line " + std::to_string(i) + "\n");
    }
    writer.FinalFrame({"final block"});
    writer.Line("table\n");
  }
  std::fclose(out);
  const std::string text(buffer, size);
  std::free(buffer);
  size_t at = 0;
  for (int i = 0; i < 1000; i += 100) {
    at = text.find("line " + std::to_string(i) + "\n", at);
    ASSERT_NE(at, std::string::npos) << i << " in " << text;
  }
  size_t blocks = 0;
  for (size_t b = 0; (b = text.find("block ", b)) != std::string::npos; ++b) ++blocks;
  EXPECT_LT(blocks, 100u) << "drew blocks the terminal had no time for";
  EXPECT_NE(text.find("final block\x1b[K\ntable\n"), std::string::npos) << text;
}

TEST(CliOptionsTest, HelpFitsAScreenAndNamesEveryOption) {
  const std::string help = kCliHelp;
  int lines = 0;
  for (const char c : help) lines += c == '\n';
  EXPECT_LE(lines, 50);
  for (const char* option : {"--image", "--serial", "--count", "--watch", "--timeout",
                             "--start-app", "--report", "--log-dir", "--json", "--quiet",
                             "--ftdi-driver", "--ftdi-latency", "--reprobe", "130", "doctor"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
}

TEST(ReportTest, RowsQuoteWhatNeedsItAndTheHeaderComesOnceForTheNewFile) {
  RunRow row;
  row.Time = "2026-12-13T10:00:00+01:00";
  row.Host = "line,3";
  row.Serial = "0777";
  row.Library = "ftdi";
  row.ProcessorId = 0x26013F37;
  row.Bootloader = "ZTQM-1.05";
  row.FirmwareBefore = "say \"hi\"";
  row.ImageVersion = "ZTQM-9.15";
  row.ImageSha256 = "ab";
  row.ResultCode = 11;
  row.Result = "stopped";
  row.PartsWritten = 40;
  row.Seconds = 1.25;
  row.PartsProtected = 3;
  EXPECT_EQ(
      FormatReportRow(row),
      "2026-12-13T10:00:00+01:00,\"line,3\",0777,ftdi,0x26013F37,ZTQM-1.05,\"say \"\"hi\"\"\","
      "ZTQM-9.15,ab,11,stopped,40,1.250,3\n");

  TempDir dir;
  const std::string path = dir.path + "/report.csv";
  std::string error;
  ASSERT_TRUE(AppendReportLines(path, "", error)) << error;  // the header alone
  ASSERT_TRUE(AppendReportLines(path, "a\n", error)) << error;
  ASSERT_TRUE(AppendReportLines(path, "b\n", error)) << error;
  EXPECT_EQ(ReadFile(path), std::string(kReportHeader) + "a\nb\n");
  EXPECT_FALSE(AppendReportLines(dir.path + "/no/such/dir.csv", "a\n", error));
  EXPECT_FALSE(error.empty());
}

// A cell must not be a formula when the file is opened in a spreadsheet, nor carry bytes that
// break a line or drive a terminal.
TEST(ReportTest, CellsAreSafeToOpenInASpreadsheet) {
  const struct {
    const char* text;
    const char* cell;
  } cases[] = {
      {"ZTQM-1.05", "ZTQM-1.05"},
      {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
      {"+1+2", "'+1+2"},
      {"-cmd", "'-cmd"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"-1", "-1"},  // numbers stay numbers
      {"-2", "-2"},
      {"+3.5", "+3.5"},
      {"-1.5e3", "-1.5e3"},
      {"-", "'-"},
      {"ZT\tQM\r\n\x1b[2J", "ZT?QM???[2J"},
      {"=\x7f", "'=?"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ReportCell(c.text), c.cell) << c.text;
}

// A full disk takes part of a row: the file is cut back to its old length, the row is said to
// be lost, and once there is room again the next row lands whole after the last whole one.
TEST(ReportTest, ARowThatDoesNotFitLeavesNoHalfRow) {
  TempDir dir;
  const std::string path = dir.path + "/report.csv";
  std::string error;
  ASSERT_TRUE(AppendReportLines(path, "first,row\n", error)) << error;
  const std::string before = ReadFile(path);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The file may grow by 10 bytes more: a write of 200 is taken short.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{static_cast<rlim_t>(before.size() + 10),
                       static_cast<rlim_t>(before.size() + 10)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::string childError;
    const bool written = AppendReportLines(path, std::string(199, 'x') + "\n", childError);
    ::_exit(!written && childError.find(path) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the short write was not refused";
  EXPECT_EQ(ReadFile(path), before);
  ASSERT_TRUE(AppendReportLines(path, "next,row\n", error)) << error;
  EXPECT_EQ(ReadFile(path), before + "next,row\n");
}

TEST(ReportTest, TwoProcessesAppendingAtOnceWriteOneHeaderAndWholeRows) {
  TempDir dir;
  const std::string path = dir.path + "/shared.csv";
  constexpr int kRows = 300;
  const std::string longField(300, 'x');  // rows longer than a small buffer
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = ::fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      std::string error;
      for (int i = 0; i < kRows; ++i) {
        const std::string line =
            std::to_string(c) + "," + std::to_string(i) + "," + longField + "\n";
        if (!AppendReportLines(path, line, error)) ::_exit(1);
      }
      ::_exit(0);
    }
  }
  for (const pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::istringstream in(ReadFile(path));
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line + "\n", kReportHeader);
  int rows = 0;
  const std::regex whole("[01],[0-9]+,x{300}");
  while (std::getline(in, line)) {
    ++rows;
    EXPECT_TRUE(std::regex_match(line, whole)) << line.substr(0, 20);
  }
  EXPECT_EQ(rows, 2 * kRows);
}

TEST(StationOutputTest, PlainAndJsonOutputCarryNoControlCharacters) {
  TrackerInfo tracker;
  tracker.Serial = "0042";
  tracker.Library = "qm";
  tracker.BootMode = true;
  tracker.Firmware = "ZTQM-9.12\x1b[2J";  // a device may answer anything
  tracker.Bootloader = "ZTQM-1.05";
  tracker.ProcessorId = 0x26013F37;
  for (const OutputMode mode : {OutputMode::Plain, OutputMode::Json, OutputMode::Quiet}) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out = ::open_memstream(&buffer, &size);
    {
      StationOutput output(mode, out);
      output.Found(tracker);
      output.Start(tracker);
      for (int p = 0; p <= 100; ++p) output.Progress(tracker, p);
      Outcome outcome{tracker, "ZTQM-9.15", 0, "flashed", 100, 0, 2.5};
      output.Done(outcome);
      output.Error(&tracker, "bad\rthing");
      output.Finish({outcome}, Summary{1, 0, 0, 0, "", 0});
    }
    std::fclose(out);
    const std::string text(buffer, size);
    std::free(buffer);
    for (const char c : text) {
      EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(mode);
    }
    if (mode == OutputMode::Json) {
      EXPECT_NE(text.find(R"({"event":"summary","flashed":1,"failed":0,"restarted":0)"),
                std::string::npos);
      EXPECT_NE(text.find(R"({"event":"done","serial":"0042","library":"qm","result_code":0)"),
                std::string::npos)
          << text;
      int progressLines = 0;
      for (size_t at = 0; (at = text.find("\"progress\"", at)) != std::string::npos; ++at) {
        ++progressLines;
      }
      EXPECT_EQ(progressLines, 101);  // one a percent, never one a part
    }
    if (mode != OutputMode::Json) {
      EXPECT_NE(text.find("flashed 1, failed 0, restarted 0"), std::string::npos) << text;
    }
    if (mode == OutputMode::Quiet) {
      EXPECT_EQ(text.find("found"), std::string::npos) << text;  // only the table
      EXPECT_NE(text.find("ZTQM-9.12?[2J -> ZTQM-9.15"), std::string::npos) << text;
    }
  }
}

// Whether a command flashed every tracker it dealt with, when trackers share a serial, come back,
// or could not be identified at first. Records are named by letters; "ftdi:1" is each one's key.
TEST(TrackerTallyTest, EveryTrackerCountsByItsLastOutcome) {
  const char a = 'a', b = 'b';  // two records
  struct Case {
    const char* name;
    std::function<void(TrackerTally&)> events;
    bool anyNotFlashed;
  };
  // Scan numbers: 0 the first scan, 1 a later one.
  const Case cases[] = {
      {"two records of one serial at once, one not flashed",
       [&](TrackerTally& t) {
         const auto first = t.TakenIn("ftdi:1", &a, 0);
         const auto second = t.TakenIn("ftdi:1", &b, 0);
         t.SetOutcome(second, false);
         t.SetOutcome(first, true);
       },
       true},
      {"failed, pulled out, plugged in again and flashed",
       [&](TrackerTally& t) {
         t.SetOutcome(t.TakenIn("ftdi:1", &a, 0), false);
         t.Left(&a);
         t.SetOutcome(t.TakenIn("ftdi:1", &b, 1), true);
       },
       false},
      {"not identified at first, then taken in by a later scan and flashed",
       [&](TrackerTally& t) {
         t.SetOutcome(t.NotIdentified("ftdi:1", 0), false);
         t.SetOutcome(t.TakenIn("ftdi:1", &a, 1), true);
       },
       false},
      {"not identified beside a record of its serial that was flashed",
       [&](TrackerTally& t) {
         const auto flashed = t.TakenIn("ftdi:1", &a, 0);
         t.SetOutcome(t.NotIdentified("ftdi:1", 0), false);
         t.SetOutcome(flashed, true);
       },
       true},
      {"not identified, then one of its serial taken in by the same scan and flashed",
       [&](TrackerTally& t) {
         t.SetOutcome(t.NotIdentified("ftdi:1", 0), false);
         t.SetOutcome(t.TakenIn("ftdi:1", &a, 0), true);
       },
       true},
      {"not identified, and a later scan takes one of its serial in beside a record of it",
       [&](TrackerTally& t) {
         t.SetOutcome(t.TakenIn("ftdi:1", &a, 0), true);
         t.SetOutcome(t.NotIdentified("ftdi:1", 0), false);
         t.SetOutcome(t.TakenIn("ftdi:1", &b, 1), true);
       },
       true},
      {"one serial on both libraries, one not flashed",
       [&](TrackerTally& t) {
         t.SetOutcome(t.TakenIn("ftdi:1", &a, 0), true);
         t.SetOutcome(t.TakenIn("qm:1", &b, 0), false);
       },
       true},
      {"taken in, no outcome yet", [&](TrackerTally& t) { t.TakenIn("ftdi:1", &a, 0); }, false},
  };
  for (const Case& c : cases) {
    TrackerTally tally;
    c.events(tally);
    EXPECT_EQ(tally.AnyNotFlashed(), c.anyNotFlashed) << c.name;
  }
}
