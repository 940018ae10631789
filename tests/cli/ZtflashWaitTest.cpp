// What ztflash may wait for, and what it never waits for: a thing at the report's or the day's
// log's path that is not a file, another station's lock on the report, a reader that takes its
// output slowly. None holds a flash or the way out.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <vector>

#include "ZtflashKit.h"

namespace {

// The day's log file as the log names it.
QString TodaysLogName() {
  return QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".log");
}

// What a program wrote to a pseudo-terminal read at a fixed rate, and how long it ran.
struct SlowTerminalRun {
  QByteArray Out;
  int Exit = -1;
  double Seconds = 0;
};

}  // namespace

// Its cases take seconds each (the `Slow` suffix labels them, cmake/ZtTests.cmake).
class ZtflashWaitSlow : public ZtflashTest {
 protected:
  // Runs ztflash on a pseudo-terminal of 100 x 50 whose reader takes `bytesPerSecond`.
  SlowTerminalRun RunOnSlowTerminal(const QStringList& args, const char* term, int bytesPerSecond) {
    SlowTerminalRun run;
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 50;
    QElapsedTimer timer;
    timer.start();
    int master = -1;
    const pid_t child = StartOnTerminal(args, size, term, master);
    if (child <= 0) return run;
    // The reader takes what the rate allows so far, in pieces, as a slow serial console would.
    for (;;) {
      if (timer.elapsed() > kRunTimeoutMs) break;
      const qint64 allowed = bytesPerSecond * timer.elapsed() / 1000 - run.Out.size();
      if (allowed <= 0) {
        ::usleep(10000);
        continue;
      }
      pollfd fd{master, POLLIN, 0};
      if (::poll(&fd, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(master, buffer, std::min<size_t>(sizeof buffer, size_t(allowed)));
      if (n <= 0) break;  // the program has ended: the terminal's other side is closed
      run.Out.append(buffer, n);
    }
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
    run.Seconds = timer.elapsed() / 1000.0;
    ::close(master);
    if (WIFEXITED(status)) run.Exit = WEXITSTATUS(status);
    return run;
  }
};

// A FIFO (or a directory) where the report or the day's log goes would hold the first write
// until a reader came, past SIGTERM, with the devices' lock held: it is refused at the start,
// with status 2 and the reason, before any tracker is touched.
TEST_F(ZtflashWaitSlow, WhatIsNotARegularFileIsRefusedBeforeAnyTrackerIsTouched) {
  Bench("[" + Dev("ftdi", 4101, Dump(4101)) + "]");
  const QString fifo = Path(QStringLiteral("fifo.csv"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString folder = Path(QStringLiteral("folder.csv"));
  ASSERT_TRUE(QDir().mkdir(folder));
  const QString logDir = Path(QStringLiteral("logs"));
  ASSERT_TRUE(QDir().mkpath(logDir + QStringLiteral("/Logs")));
  const QString dayLog = logDir + QStringLiteral("/Logs/") + TodaysLogName();
  ASSERT_EQ(::mkfifo(QFile::encodeName(dayLog).constData(), 0600), 0);
  struct Case {
    const char* Name;
    QStringList Args;
    QString Said;
  };
  const Case cases[] = {
      {"a FIFO as the report", {"--report", fifo}, fifo + ": a FIFO, not a regular file"},
      {"a directory as the report",
       {"--report", folder},
       folder + ": a directory, not a regular file"},
      {"a FIFO as the day's log", {"--log-dir", logDir}, dayLog + ": a FIFO, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const RunOutput run = Run(QStringList{"flash", "--json"} + c.Args, 20000);
    EXPECT_EQ(run.Exit, 2) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains(c.Said.toUtf8())) << run.Err.toStdString();
    EXPECT_FALSE(run.Out.contains("\"event\":\"start\"")) << run.Out.toStdString();
    EXPECT_FALSE(QFile::exists(DumpPath(4101))) << "a tracker was flashed";
  }
}

// Another station appending to the report holds its lock: the wait for it ends with --timeout
// (the row, here the start's check, is then not written), says after a second what it waits
// for (stderr; a "waiting" event with --json; nothing with --quiet), and a signal ends it.
TEST_F(ZtflashWaitSlow, AnotherStationsLockOnTheReportIsWaitedForWithinTheTimeAndSaid) {
  Bench("[" + Dev("qm", 4201) + "]");
  const QString report = Path(QStringLiteral("shared.csv"));
  const int held = ::open(QFile::encodeName(report).constData(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  struct Case {
    const char* Name;
    QStringList Args;
    bool Said;  // the waiting event, or the line on stderr
  };
  const Case cases[] = {
      {"json", {"--json"}, true},
      {"plain", {}, true},
      {"quiet", {"--quiet"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    QElapsedTimer timer;
    timer.start();
    const RunOutput run =
        Run(QStringList{"flash", "--timeout", "2", "--report", report} + c.Args, 20000);
    const qint64 took = timer.elapsed();
    EXPECT_EQ(run.Exit, 2) << run.Err.toStdString();
    EXPECT_GE(took, 1900);
    EXPECT_LT(took, 8000) << "the wait outlasted --timeout";
    EXPECT_TRUE(run.Err.contains("another process holds its lock")) << run.Err.toStdString();
    const bool event =
        run.Out.contains(QStringLiteral(R"({"event":"waiting","for":"report lock","file":"%1"})")
                             .arg(report)
                             .toUtf8());
    const bool line = run.Err.contains(
        QStringLiteral("ztflash: waiting for the report lock of %1").arg(report).toUtf8());
    EXPECT_EQ(event || line, c.Said) << run.Out.toStdString() << run.Err.toStdString();
    EXPECT_EQ(event, c.Said && c.Name == std::string("json"));
  }

  // No time limit: it waits, says so, and SIGTERM ends it at once.
  QProcess* station = Start({"flash", "--report", report});
  QByteArray err;
  for (QElapsedTimer waited; !waited.isValid() || waited.elapsed() < kRunTimeoutMs;) {
    if (!waited.isValid()) waited.start();
    if (station->waitForFinished(100)) break;
    err += station->readAllStandardError();
    if (err.contains("waiting for the report lock")) break;
  }
  ASSERT_TRUE(err.contains("waiting for the report lock")) << err.toStdString();
  QElapsedTimer timer;
  timer.start();
  ::kill(static_cast<pid_t>(station->processId()), SIGTERM);
  EXPECT_EQ(Finish(station, 10000).Exit, 130);
  EXPECT_LT(timer.elapsed(), 5000);
  ::close(held);
}

// A terminal that takes 4 KB a second: the live view shows the newest state of each tracker at
// the pace the terminal takes, not every frame, so the command ends about when the flashes end,
// as a redirected run does, with the trackers' last states on the screen. Plain lines on such a
// terminal are all written, and the command ends when they are.
TEST_F(ZtflashWaitSlow, ASlowTerminalHoldsNeitherTheFlashesNorTheEnd) {
  constexpr int kTrackers = 12;
  constexpr int kTerminalBytesPerSecond = 4096;
  constexpr double kEndSlackS = 4;  // the last frame and the table at 4 KB/s, with room for load
  std::string bench = "[";
  for (int i = 0; i < kTrackers; ++i) {
    bench += (i ? ", " : "") + Dev(i % 2 ? "qm" : "ftdi", 4300 + i);
  }
  Bench(bench + "]");

  // The same command redirected, just before and just after each terminal run: a terminal run
  // is held to the slower of its two neighbours, so that a load that comes and goes while the
  // suite runs is on both sides of the comparison.
  const auto redirectedRun = [&](RunOutput& run) {
    QElapsedTimer timer;
    timer.start();
    run = Run({"flash"});
    EXPECT_EQ(run.Exit, 0) << run.Err.toStdString();
    EXPECT_EQ(run.Out.count(": flashed (code 0"), kTrackers);
    return timer.elapsed() / 1000.0;
  };
  RunOutput redirected;
  const double beforeLiveS = redirectedRun(redirected);

  const SlowTerminalRun live = RunOnSlowTerminal({"flash"}, "xterm", kTerminalBytesPerSecond);
  const double afterLiveS = redirectedRun(redirected);
  EXPECT_EQ(live.Exit, 0);
  EXPECT_LT(live.Seconds, std::max(beforeLiveS, afterLiveS) + kEndSlackS)
      << "redirected " << beforeLiveS << " s and " << afterLiveS << " s; " << live.Out.size()
      << " bytes on the terminal";
  // The last block and the table: every tracker's end.
  const QByteArray table = live.Out.mid(live.Out.lastIndexOf("serial"));
  EXPECT_EQ(table.count(" flashed "), kTrackers) << table.toStdString();
  EXPECT_TRUE(live.Out.contains("flashed 12, failed 0, restarted 0"));

  const SlowTerminalRun plain = RunOnSlowTerminal({"flash"}, "dumb", kTerminalBytesPerSecond);
  const double afterPlainS = redirectedRun(redirected);
  EXPECT_EQ(plain.Exit, 0);
  EXPECT_LT(plain.Seconds, std::max(afterLiveS, afterPlainS) + kEndSlackS)
      << "redirected " << afterLiveS << " s and " << afterPlainS << " s; " << plain.Out.size()
      << " bytes on the terminal";
  // Every line a redirected run writes (a terminal ends lines with CR LF).
  QByteArray lines = plain.Out;
  lines.replace("\r\n", "\n");
  EXPECT_EQ(lines.count(": flashed (code 0"), kTrackers);
  EXPECT_EQ(lines.count("%\n"), redirected.Out.count("%\n"));
  EXPECT_EQ(lines.count("found "), redirected.Out.count("found "));
}
