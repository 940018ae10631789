// Runs the real ztflash against the emulated bench, each test in a directory of its own (its
// own runtime directory, so the instance lock is the test's alone), in the environment of the
// process kit (tests/support/ProcessKit.h).
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <map>
#include <string>
#include <vector>

#include "tests/support/ProcessKit.h"

#ifndef _WIN32
#include <pty.h>
#endif

using RunOutput = processkit::Output;

// A tracker of a bench's scenario: its library ("ftdi" or "qm"), its serial text and more of
// its JSON fields.
inline std::string Dev(const char* driver, const std::string& serial,
                       const std::string& more = "") {
  return std::string("{\"driver\": \"") + driver + "\", \"serial\": \"" + serial + "\"" +
         (more.empty() ? "" : ", " + more) + "}";
}
inline std::string Dev(const char* driver, int serial, const std::string& more = "") {
  return Dev(driver, std::to_string(serial), more);
}

class ZtflashTest : public ::testing::Test {
 public:
  // Rows of a CSV report, each a map from the header's column names; "#columns" counts its
  // cells.
  static std::vector<std::map<std::string, std::string>> ReportRows(const QString& path,
                                                                    std::string* header);
  // The text of the one daily log file under `dir` (Windows-1251 read), empty when there is not
  // exactly one.
  static QString DayLog(const QString& dir);
  static QString FromWindows1251(const QByteArray& bytes);
  // JSON event lines of a run's stdout.
  static std::vector<std::map<std::string, std::string>> Events(const QByteArray& out);

 protected:
  void SetUp() override;

  // Writes the scenario (the JSON list of devices) and names it for the next runs.
  void Bench(const std::string& devicesJson);
  QString Path(const QString& name) const { return dir.filePath(name); }
  // The file a tracker's whole flash goes to after its run, and the scenario's field that says so.
  QString DumpPath(int serial) const { return Path(QStringLiteral("dump%1.bin").arg(serial)); }
  std::string Dump(int serial) const {
    return "\"flash_dump\": \"" + DumpPath(serial).toStdString() + "\"";
  }
  // The next runs find the driver libraries in `folder` (where none are: no driver library), as
  // the system searches for them: LD_LIBRARY_PATH on Linux; on Windows, beside the program, which
  // then runs from a copy in `folder`.
  void LibrariesFrom(const QString& folder);

  // The program under test: ZTFLASH_UNDER_TEST when set (another build, to see a test fail on
  // it), else the one built here.
  static QString Program() { return processkit::Ztflash(); }
  QProcess* Start(const QStringList& args);  // owned by the test; ended in TearDown
  // The loader's window in the test's directory with `environment`; owned by the test, ended in
  // TearDown.
  QProcess* StartWindow(const QProcessEnvironment& environment);
  // The window, started while ztflash holds the devices, leaves with 0 and says why.
  static void ExpectWindowLeavesNamingZtflash(QProcess* window);
  RunOutput Finish(QProcess* process, int timeoutMs = kRunTimeoutMs);
  RunOutput Run(const QStringList& args, int timeoutMs = kRunTimeoutMs);
  // ztemu against the bench of a running ztflash (its ZTEMU_CONTROL socket); true when done.
  static bool Rig(const QString& socket, const QStringList& args) {
    return processkit::RunZtemu(socket, args) == 0;
  }
  // Reads the station's output into `out` until it holds `text`; false when the station ended
  // or the time ran out first.
  static bool WaitForOutput(QProcess* station, QByteArray& out, const QByteArray& text) {
    return processkit::WaitForOutput(*station, out, text, kRunTimeoutMs);
  }
  void TearDown() override;

  // Starts `ztflash flash --json` with `args` on a bench of two trackers (an FTDI one and one of
  // the maker's library, serials `first` and `first` + 1), and reads its output into `out` until
  // both runs are a tenth of the way in. Null when they never got there.
  QProcess* StartTwoFlashesUnderWay(int first, const QStringList& args, QByteArray& out);
  // What a run stopped in the middle of two flashes shows: status 130, each run's end event with
  // result code 11, and its report row (in `report`) "stopped" with that code.
  static void ExpectBothFlashesStopped(const RunOutput& run, const QString& report);

#ifndef _WIN32
  // Starts ztflash with `args` on a new pseudo-terminal of `size` (TERM=`term`), in the test's
  // directory and environment: its pid, and the terminal's side in `master`.
  pid_t StartOnTerminal(const QStringList& args, winsize size, const char* term, int& master);
#endif

  // True when the dumped flash is, byte for byte, a blank tracker's after a good run of the
  // built-in image (tests/support/FlashFacts.h).
  static bool DumpHoldsImage(const QString& dumpPath, uint32_t cpuId = 0x26013F37);
  static std::string BuiltinSha256();

  static constexpr int kRunTimeoutMs = processkit::kProcessTimeoutMs;
  QTemporaryDir dir;
  QProcessEnvironment env;
  QString program = Program();  // what the next runs start (LibrariesFrom)
  std::vector<QProcess*> processes;
};
