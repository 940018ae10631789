// ztflash on a production line with hostile trackers, files, disks and terminals: each tracker
// named by its serial text and dealt with on its own, a report that is whole, true and safe to
// open, and a live view that fits the terminal.
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <set>

#include "ZtflashKit.h"

namespace {

// Per tracker ("serial library"), the fields of its one "done" event; a second one fails.
std::map<std::string, std::map<std::string, std::string>> DoneEvents(const QByteArray& out) {
  std::map<std::string, std::map<std::string, std::string>> done;
  for (const auto& e : ZtflashTest::Events(out)) {
    if (e.at("event") != "done") continue;
    const std::string key = e.at("serial") + " " + e.at("library");
    EXPECT_EQ(done.count(key), 0u) << "two done events for " << key;
    done[key] = e;
  }
  return done;
}

// True when the JSON text of `out` carries "serial" as a string on every tracker's event.
bool SerialsAreStrings(const QByteArray& out) {
  return !out.contains("\"serial\":") ||
         QString::fromUtf8(out).count(QStringLiteral("\"serial\":")) ==
             QString::fromUtf8(out).count(QStringLiteral("\"serial\":\""));
}

std::map<std::string, std::map<std::string, std::string>> RowsBySerial(const QString& report) {
  std::map<std::string, std::map<std::string, std::string>> rows;
  for (const auto& row : ZtflashTest::ReportRows(report, nullptr)) {
    EXPECT_EQ(rows.count(row.at("serial")), 0u) << "two rows for " << row.at("serial");
    rows[row.at("serial")] = row;
  }
  return rows;
}

}  // namespace

class ZtflashLineSlow : public ZtflashTest {};

// One tracker of a hub that answers nothing (a maker's-library tracker whose firmware query
// goes unanswered) is named and reported; the good ones beside it are flashed, `--count` ends,
// and `list` lists the good ones.
TEST_F(ZtflashLineSlow, AMuteTrackerIsNamedAndTheOthersAreFlashed) {
  Bench("[" + Dev("ftdi", "1101") + ", " + Dev("qm", "1102", "\"firmware\": null") + ", " +
        Dev("qm", "1103") + "]");
  const QString report = Path("r.csv");
  const RunOutput run =
      Run({"flash", "--count", "2", "--timeout", "60", "--json", "--report", report});
  EXPECT_EQ(run.Exit, 1) << run.Err.toStdString();
  const auto done = DoneEvents(run.Out);
  ASSERT_EQ(done.size(), 3u) << run.Out.toStdString();
  EXPECT_EQ(done.at("1101 ftdi").at("result_code"), "0");
  EXPECT_EQ(done.at("1103 qm").at("result_code"), "0");
  EXPECT_EQ(done.at("1102 qm").at("result_code"), "-2");
  bool named = false;
  for (const auto& e : Events(run.Out)) {
    named = named || (e.at("event") == "error" && e.count("serial") && e.at("serial") == "1102");
  }
  EXPECT_TRUE(named) << run.Out.toStdString();
  EXPECT_FALSE(run.Out.contains("timed out")) << "--count did not end";
  const auto rows = RowsBySerial(report);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows.at("1102").at("result_code"), "-2");
  EXPECT_EQ(rows.at("1101").at("result_code"), "0");

  const RunOutput list = Run({"list"});
  EXPECT_EQ(list.Exit, 1);
  EXPECT_TRUE(list.Out.contains("1101") && list.Out.contains("1103")) << list.Out.toStdString();
  EXPECT_FALSE(list.Out.contains("1102"));
  EXPECT_TRUE(list.Err.contains("1102")) << list.Err.toStdString();
}

// The faults of one run each: a scenario, a command, and what the station must say of it.
TEST_F(ZtflashLineSlow, EachTrackerIsRecordedTruly) {
  struct Case {
    const char* name;
    std::string bench;
    QStringList args;
    int exit;
    // serial -> expected "result_code result parts_written parts_protected" of its report row
    std::map<std::string, std::string> rows;
  };
  const Case cases[] = {
      {"serial texts, --serial exact",
       "[" + Dev("ftdi", "FT12AB34") + ", " + Dev("qm", "0042") + ", " + Dev("qm", "42") + ", " +
           Dev("ftdi", "3000000000") + "]",
       {"--serial", "0042", "--serial", "FT12AB34", "--serial", "3000000000"},
       0,
       {{"FT12AB34", "0 flashed 304 0"},
        {"0042", "0 flashed 304 0"},
        {"3000000000", "0 flashed 304 0"}}},
      {"a restart refused",
       "[" + Dev("ftdi", "1401", R"("mode": "app", "restart_answer": "START ERROR")") + ", " +
           Dev("qm", "1402") + "]",
       {},
       1,
       {{"1401", "-1 restart refused 0 0"}, {"1402", "0 flashed 304 0"}}},
      // Parts refused as protected keep what the tracker's flash held there: no success, and a
      // code of their own.
      {"every part protected",
       "[" + Dev("qm", "1501", R"("erase_status": 131, "write_status": 131)") + "]",
       {},
       1,
       {{"1501", "-3 protected 0 304"}}},
      {"one sector of 8 parts protected",
       "[" + Dev("qm", "1502", R"("erase_status": {"12": 131}, "write_status": {"12": 131})") +
           ", " + Dev("ftdi", "1503") + "]",
       {},
       1,
       {{"1502", "-3 protected 296 8"}, {"1503", "0 flashed 304 0"}}},
  };
  for (const Case& c : cases) {
    Bench(c.bench);
    const QString report = Path(QStringLiteral("%1.csv").arg(&c - cases));
    const RunOutput run = Run(QStringList{"flash", "--json", "--report", report} + c.args);
    EXPECT_EQ(run.Exit, c.exit) << c.name << ": " << run.Err.toStdString();
    EXPECT_TRUE(SerialsAreStrings(run.Out)) << c.name;
    std::map<std::string, std::string> rows;
    for (const auto& [serial, row] : RowsBySerial(report)) {
      rows[serial] = row.at("result_code") + " " + row.at("result") + " " +
                     row.at("parts_written") + " " + row.at("parts_protected");
    }
    EXPECT_EQ(rows, c.rows) << c.name;
    // Each tracker not flashed is named in an error event.
    std::set<std::string> named;
    for (const auto& e : Events(run.Out)) {
      if (e.at("event") == "error" && e.count("serial")) named.insert(e.at("serial"));
    }
    for (const auto& [serial, row] : c.rows) {
      EXPECT_EQ(named.count(serial), row.rfind("0 flashed", 0) == 0 ? 0u : 1u)
          << c.name << ": " << serial;
    }
    // One "done" per row, with the row's code.
    const auto done = DoneEvents(run.Out);
    EXPECT_EQ(done.size(), c.rows.size()) << c.name << ": " << run.Out.toStdString();
    for (const auto& [key, event] : done) {
      const std::string serial = key.substr(0, key.find(' '));
      ASSERT_TRUE(c.rows.count(serial)) << c.name << ": " << key;
      EXPECT_EQ(event.at("result_code"), c.rows.at(serial).substr(0, c.rows.at(serial).find(' ')))
          << c.name << ": " << key;
    }
  }
}

// Versions as the tracker sent them, not the window's "ZTQM-1.5" for "ZTQM-1.05"; a text that a
// spreadsheet would run as a formula, or that holds control bytes, lands in a cell as text.
TEST_F(ZtflashLineSlow, VersionsAreTheTextsSentAndCellsAreSafe) {
  Bench("[" + Dev("ftdi", "1701", R"("firmware": "ZTQM-9.05")") + ", " +
        Dev("qm", "1702", R"("firmware": "=cmd|' /C calc'!A0-9.12")") + ", " +
        Dev("qm", "1703", R"("firmware": "ZTQM-9.12\t\u001b[2J")") + "]");
  const RunOutput list = Run({"list", "--json"});
  EXPECT_EQ(list.Exit, 0) << list.Err.toStdString();
  std::map<std::string, std::string> firmware;
  for (const auto& e : Events(list.Out)) {
    firmware[e.at("serial")] = e.at("firmware");
    EXPECT_EQ(e.at("bootloader"), "ZTQM-1.05");
  }
  EXPECT_EQ(firmware, (std::map<std::string, std::string>{{"1701", "ZTQM-9.05"},
                                                          {"1702", "=cmd|' /C calc'!A0-9.12"},
                                                          {"1703", "ZTQM-9.12??[2J"}}));
  const RunOutput text = Run({"list"});
  EXPECT_TRUE(text.Out.contains("ZTQM-9.05") && text.Out.contains("ZTQM-1.05"))
      << text.Out.toStdString();

  const QString report = Path("r.csv");
  Run({"flash", "--quiet", "--report", report});
  const auto rows = RowsBySerial(report);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows.at("1701").at("firmware_before"), "ZTQM-9.05");
  EXPECT_EQ(rows.at("1701").at("bootloader"), "ZTQM-1.05");
  EXPECT_EQ(rows.at("1701").at("image_version"), "ZTQM-9.15");
  EXPECT_EQ(rows.at("1702").at("firmware_before"), "'=cmd|' /C calc'!A0-9.12");
  EXPECT_EQ(rows.at("1703").at("firmware_before"), "ZTQM-9.12??[2J");
  QFile file(report);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  for (const char c : file.readAll()) {
    EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
  }
}

// A log directory or a report that cannot be written ends the command before any tracker is
// touched.
TEST_F(ZtflashLineSlow, AnUnwritableLogDirOrReportStopsTheCommandFirst) {
  QFile plain(Path("plain-file"));
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  const QString dump = Path("dump.bin");
  Bench("[" + Dev("qm", "1601", "\"flash_dump\": \"" + dump.toStdString() + "\"") + "]");
  const struct {
    QStringList args;
    const char* stderrHas;
  } cases[] = {
      {{"--log-dir", Path("plain-file")}, "plain-file"},
      {{"--log-dir", Path("plain-file/below")}, "plain-file"},
      {{"--report", Path("no/such/dir/r.csv")}, "r.csv"},
      {{"--report", Path("")}, "report"},
  };
  for (const auto& c : cases) {
    const RunOutput run = Run(QStringList{"flash"} + c.args);
    EXPECT_EQ(run.Exit, 2) << c.args.join(' ').toStdString();
    EXPECT_TRUE(run.Err.contains(c.stderrHas)) << run.Err.toStdString();
    EXPECT_FALSE(QFile::exists(dump))
        << c.args.join(' ').toStdString() << ": a tracker was flashed";
  }
}

// The smaller things a user meets: plurals, an empty image, an image path that is not UTF-8, a
// --serial of no tracker present, `list` on an empty bench, and a report made shareable.
TEST_F(ZtflashLineSlow, SmallerThingsSaidAsAUserExpects) {
  Bench("[" + Dev("qm", "1801") + "]");
  const RunOutput one = Run({"flash", "--count", "1", "--serial", "9999", "--timeout", "2"});
  EXPECT_TRUE(one.Out.contains("waiting for 1 flash\n")) << one.Out.toStdString();
  EXPECT_EQ(one.Exit, 1);
  EXPECT_TRUE(one.Err.contains("9999")) << "the missing serial was not said";

  QFile empty(Path("empty.eraw"));
  ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
  empty.close();
  const RunOutput emptyImage = Run({"flash", "--image", Path("empty.eraw")});
  EXPECT_EQ(emptyImage.Exit, 2);
  EXPECT_TRUE(emptyImage.Err.contains("empty")) << emptyImage.Err.toStdString();

  // An image whose name is not UTF-8, given through a shell as its bytes; a report made under a
  // umask that lets the group write is one the group can write.
  ASSERT_TRUE(QFile::copy(QStringLiteral(ZT_BUILTIN_IMAGE_FILE), Path("image.eraw")));
  QProcess shell;
  shell.setProcessEnvironment(env);
  shell.setWorkingDirectory(dir.path());
  shell.start(QStringLiteral("/bin/sh"),
              {"-c",
               "mv image.eraw \"$(printf 'image-\\377.eraw')\" && umask 002 && "
               "exec \"$0\" flash --quiet --report shared.csv --image \"$(printf "
               "'image-\\377.eraw')\"",
               Program()});
  ASSERT_TRUE(shell.waitForFinished(kRunTimeoutMs));
  EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
  struct stat info {};
  ASSERT_EQ(::stat(Path("shared.csv").toLocal8Bit().constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0664u);
  // A name Qt cannot decode is one it cannot remove with the directory.
  EXPECT_EQ(::unlink((dir.path().toLocal8Bit() + "/image-\377.eraw").constData()), 0);

  Bench("[]");
  const RunOutput list = Run({"list"});
  EXPECT_EQ(list.Exit, 4);
  EXPECT_TRUE(list.Err.contains("no tracker")) << list.Err.toStdString();
}

// The end table in serial order, its columns in line for a serial of ten digits; a tracker
// pulled out while watching is an event.
TEST_F(ZtflashLineSlow, TheTableIsSortedByTextAndAPulledTrackerIsAnEvent) {
  Bench("[" + Dev("qm", "3000000000") + ", " + Dev("ftdi", "20") + ", " + Dev("ftdi", "1001") +
        "]");
  const RunOutput table = Run({"flash", "--quiet"});
  EXPECT_EQ(table.Exit, 0) << table.Err.toStdString();
  QStringList lines = QString::fromUtf8(table.Out).split(u'\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 5) << table.Out.toStdString();
  QStringList serials;
  std::set<qsizetype> resultColumns;
  for (qsizetype i = 1; i <= 3; ++i) {
    serials.append(lines[i].section(u' ', 0, 0));
    resultColumns.insert(lines[i].indexOf(QStringLiteral("flashed")));
  }
  EXPECT_EQ(serials, (QStringList{"1001", "20", "3000000000"}));
  EXPECT_EQ(resultColumns.size(), 1u) << table.Out.toStdString();
  EXPECT_EQ(lines[0].indexOf(QStringLiteral("result")), *resultColumns.begin());

  Bench("[]");
  const QString socket = Path("rig.sock");
  env.insert(QStringLiteral("ZTEMU_CONTROL"), socket);
  QProcess* station = Start({"flash", "--watch", "--json"});
  ASSERT_TRUE(processkit::WaitForBench(socket));
  EXPECT_TRUE(Rig(socket, {"plug", QString::fromStdString(Dev("qm", "0077"))}));
  QByteArray out;
  ASSERT_TRUE(WaitForOutput(station, out, R"("event":"done","serial":"0077")"))
      << out.toStdString();
  EXPECT_TRUE(Rig(socket, {"unplug", "--driver", "qm", "0077"}));
  EXPECT_TRUE(WaitForOutput(station, out, R"("event":"gone","serial":"0077","library":"qm")"))
      << out.toStdString();
  ::kill(static_cast<pid_t>(station->processId()), SIGTERM);
  EXPECT_EQ(Finish(station).Exit, 130);
}

// A report on a disk that fills up: a row that does not fit is not left half written, it is
// said on stderr and in the summary, and the status is 1; once there is room again, the next
// rows land whole after the last whole one.
TEST_F(ZtflashLineSlow, AFullDiskLeavesEveryRowWhole) {
  const QString mountPoint = Path("small");
  ASSERT_TRUE(QDir(dir.path()).mkdir("small"));
  const QByteArray target = mountPoint.toLocal8Bit();
  if (::mount("tmpfs", target.constData(), "tmpfs", 0, "size=8k") != 0) {
    GTEST_SKIP() << "a small tmpfs cannot be mounted here (" << std::strerror(errno)
                 << "); the full-disk case needs root";
  }
  struct Unmount {
    QByteArray path;
    ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
  } unmount{target};
  const QString report = mountPoint + "/line.csv";
  std::string bench = "[";
  for (int i = 0; i < 6; ++i) {
    bench += (i ? ", " : "") + Dev(i % 2 ? "qm" : "ftdi", std::to_string(2100 + i));
  }
  Bench(bench + "]");
  // Every line of the file is the header or a whole row: 14 cells (no cell here holds a comma)
  // and a line end.
  const auto wholeRows = [&report] {
    QFile file(report);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.endsWith('\n'));
    QList<QByteArray> lines = text.split('\n');
    lines.removeLast();
    for (const QByteArray& line : lines) EXPECT_EQ(line.count(','), 13) << line.toStdString();
    return lines.size() - 1;
  };

  ASSERT_EQ(Run({"flash", "--quiet", "--report", report}).Exit, 0);
  // Rows up to where less than a row fits in the file's last page of the tmpfs, and the other
  // page taken by a filler: the next row is taken in part, as a full disk takes it.
  QFile file(report);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QList<QByteArray> firstRows = file.readAll().split('\n');
  file.close();
  ASSERT_GT(firstRows.size(), 2);
  const QByteArray row = firstRows[1] + '\n';
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
  constexpr qint64 kPageBytes = 4096;
  while (kPageBytes - file.size() >= row.size()) ASSERT_EQ(file.write(row), row.size());
  file.close();
  QFile filler(mountPoint + "/filler");
  ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
  while (filler.write(QByteArray(512, 'f')) > 0) {
  }
  filler.close();
  const int rowsBefore = wholeRows();

  const RunOutput full = Run({"flash", "--json", "--report", report});
  EXPECT_EQ(full.Exit, 1) << full.Err.toStdString();
  EXPECT_TRUE(full.Err.contains("No space left on device")) << full.Err.toStdString();
  std::string lost;
  for (const auto& e : Events(full.Out)) {
    if (e.at("event") == "summary") lost = e.at("report_rows_lost");
  }
  EXPECT_EQ(lost, "6");
  EXPECT_EQ(wholeRows(), rowsBefore);

  // Room again: the next run's rows follow whole.
  ASSERT_TRUE(QFile::remove(mountPoint + "/filler"));
  const RunOutput again = Run({"flash", "--quiet", "--report", report});
  EXPECT_EQ(again.Exit, 0) << again.Err.toStdString();
  EXPECT_EQ(wholeRows(), rowsBefore + 6);
}

namespace {

// What ztflash wrote to a pseudo-terminal, and its exit status.
struct TerminalRun {
  QByteArray Out;
  int Exit = -1;
  size_t ResizedAt = 0;  // bytes written before the terminal was resized (0: never)
};

// Reads what the terminal has for `ms` milliseconds (less when the program has ended).
bool ReadTerminal(int master, QByteArray& out, int ms) {
  for (QElapsedTimer timer; !timer.isValid() || timer.elapsed() < ms;) {
    if (!timer.isValid()) timer.start();
    pollfd fd{master, POLLIN, 0};
    if (::poll(&fd, 1, 20) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) return false;  // the program has ended: the terminal's other side is closed
    out.append(buffer, n);
  }
  return true;
}

// A terminal that keeps every row (as its scroll-back does): carriage return, line feed, cursor
// up (CSI n A), erase to the end of the line (CSI K) and below (CSI J), and a wrap to the next
// row for a character beyond the width, which is `columns` for the bytes before `resizedAt` and
// `columnsAfter` from there on. It does not reflow what is on it when it is resized.
std::vector<std::string> Rows(const QByteArray& bytes, int columns, size_t resizedAt,
                              int columnsAfter) {
  std::vector<std::string> rows(1);
  size_t row = 0;
  size_t column = 0;
  for (size_t i = 0; i < static_cast<size_t>(bytes.size()); ++i) {
    const int width = resizedAt != 0 && i >= resizedAt ? columnsAfter : columns;
    const char c = bytes[static_cast<qsizetype>(i)];
    if (c == '\x1b' && i + 1 < static_cast<size_t>(bytes.size()) && bytes[i + 1] == '[') {
      size_t end = i + 2;
      while (end < static_cast<size_t>(bytes.size()) && !std::isalpha(bytes[end])) ++end;
      const int count = std::max(1, std::atoi(bytes.mid(i + 2, end - i - 2).constData()));
      const char command = bytes[end];
      if (command == 'A') row = row >= static_cast<size_t>(count) ? row - count : 0;
      if (command == 'K' || command == 'J') rows[row].resize(std::min(column, rows[row].size()));
      if (command == 'J') rows.resize(row + 1);
      i = end;
      continue;
    }
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      if (++row == rows.size()) rows.emplace_back();
    } else {
      if (column >= static_cast<size_t>(width)) {
        column = 0;
        if (++row == rows.size()) rows.emplace_back();
      }
      if (rows[row].size() <= column) rows[row].resize(column + 1, ' ');
      rows[row][column++] = c;
    }
  }
  return rows;
}

// The visible text of each line written after `from`: escape sequences left out, and of a line
// that returns to its start, what comes after.
std::vector<std::string> WrittenLines(const QByteArray& bytes, size_t from) {
  std::vector<std::string> lines;
  for (QByteArray line : bytes.mid(static_cast<qsizetype>(from)).split('\n')) {
    std::string text = QString::fromLatin1(line)
                           .remove(QRegularExpression("\x1b\\[[0-9;]*[A-Za-z]"))
                           .toStdString();
    while (!text.empty() && text.back() == '\r') text.pop_back();
    const size_t start = text.rfind('\r');
    lines.push_back(start == std::string::npos ? text : text.substr(start + 1));
  }
  return lines;
}

}  // namespace

class ZtflashTerminalSlow : public ZtflashTest {
 protected:
  // Runs ztflash on a pseudo-terminal of `columns` x 24; with `resizeTo`, once every tracker
  // shows its end, the terminal becomes that wide and the program is then ended with SIGTERM.
  TerminalRun RunOnTerminal(const QStringList& args, int columns, int resizeTo = 0) {
    TerminalRun run;
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = 24;
    int master = -1;
    const pid_t child = StartOnTerminal(args, size, "xterm", master);
    if (child <= 0) return run;
    bool open = true;
    if (resizeTo > 0) {
      const int trackers = static_cast<int>(Devices());
      QElapsedTimer timer;
      timer.start();
      while (open && run.Out.count("flashed (") < trackers && timer.elapsed() < kRunTimeoutMs) {
        open = ReadTerminal(master, run.Out, 100);
      }
      // Nothing moves any more: the terminal has been quiet for a while.
      for (qsizetype before = -1; open && before != run.Out.size();) {
        before = run.Out.size();
        open = ReadTerminal(master, run.Out, 500);
      }
      run.ResizedAt = static_cast<size_t>(run.Out.size());
      size.ws_col = static_cast<unsigned short>(resizeTo);
      ::ioctl(master, TIOCSWINSZ, &size);  // the terminal's programs get SIGWINCH
      // The redraw at the new width: every tracker's line again after the resize.
      const auto redrawn = [&] {
        const QByteArray after = run.Out.mid(static_cast<qsizetype>(run.ResizedAt));
        return std::all_of(kSerials.begin(), kSerials.end(), [&](const std::string& serial) {
          return after.contains(serial.c_str());
        });
      };
      timer.restart();
      while (open && !redrawn() && timer.elapsed() < kRunTimeoutMs) {
        open = ReadTerminal(master, run.Out, 100);
      }
      ::kill(child, SIGTERM);
    }
    while (open) open = ReadTerminal(master, run.Out, 1000);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(master);
    if (WIFEXITED(status)) run.Exit = WEXITSTATUS(status);
    return run;
  }

  size_t Devices() const { return kSerials.size(); }
  void BenchOfLongSerials() {
    std::string bench = "[";
    for (const std::string& serial : kSerials) {
      bench += (bench.size() > 1 ? ", " : "") + Dev("ftdi", serial);
    }
    Bench(bench + "]");
  }

  const std::vector<std::string> kSerials = {"3000000001", "FT12AB34", "0042"};
};

// On a terminal of 40 or 80 columns every line fits, and each tracker's live line is on the
// terminal once: the block is redrawn in place, never printed again below itself. A terminal
// made narrower while watching gets the block drawn again at the new width in its place, and the
// table at the end fits too.
TEST_F(ZtflashTerminalSlow, TheLiveViewFitsTheTerminalAndIsDrawnInPlace) {
  struct Case {
    const char* Name;
    QStringList Args;
    int Columns;
    int ResizeTo;  // 0: never resized
    int Exit;
  };
  const Case cases[] = {
      {"40 columns", {"flash"}, 40, 0, 0},
      {"80 columns", {"flash"}, 80, 0, 0},
      {"80 columns made 40 while watching", {"flash", "--watch"}, 80, 40, 130},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    BenchOfLongSerials();
    const TerminalRun run = RunOnTerminal(c.Args, c.Columns, c.ResizeTo);
    EXPECT_EQ(run.Exit, c.Exit);
    const int width = c.ResizeTo != 0 ? c.ResizeTo : c.Columns;
    if (c.ResizeTo != 0) {
      ASSERT_GT(run.ResizedAt, 0u);
    }
    for (const std::string& line : WrittenLines(run.Out, run.ResizedAt)) {
      EXPECT_LT(line.size(), static_cast<size_t>(width)) << line;
    }
    const std::vector<std::string> rows = Rows(run.Out, c.Columns, run.ResizedAt, width);
    for (const std::string& serial : kSerials) {
      const auto live = std::count_if(rows.begin(), rows.end(), [&](const std::string& row) {
        return row.find(serial) != std::string::npos && row.find('%') != std::string::npos;
      });
      EXPECT_EQ(live, 1) << serial << ":\n"
                         << QByteArray::fromStdString(
                                std::accumulate(rows.begin(), rows.end(), std::string(),
                                                [](std::string a, const std::string& b) {
                                                  return a + b + "\n";
                                                }))
                                .toStdString();
    }
  }
}
