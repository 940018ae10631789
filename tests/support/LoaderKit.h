// The loader as a process, as the window's tests, the rig's, the USB stack's and the reliability
// tests start it: a copy of the build's executable in the test's directory (its settings file and
// its Logs go beside it, as in a user's unpacked folder), the process kit's environment, the
// bench's scenario, and every program started there with its output in files of the directory
// (nobody reads a pipe while a test waits, and a full one would stop the program). What the
// loader logged is read from its daily log file. For programs that link the window (it uses the
// log's device prefix and the instance's socket of tests/support/WindowFixture.h).
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ProcessKit.h"

namespace processkit {

// The loader's daily log files in folder/Logs, all days together, line by line.
QStringList LogLinesIn(const QString& folder);

class LoaderKit {
 public:
  // The loader copied into `dir` as ztloader, run in Environment(dir, libraries).
  explicit LoaderKit(const QString& dir, Libraries libraries = Libraries::Emulated);
  ~LoaderKit();  // ends what it started that still runs
  LoaderKit(const LoaderKit&) = delete;
  LoaderKit& operator=(const LoaderKit&) = delete;

  // What the next starts run in.
  QProcessEnvironment env;
  // When set, every start runs through it: launcher..., program, args... (ztemu-usb's
  // `--control SOCKET bench.json --`).
  QStringList launcher;

  QString Path(const QString& name) const;
  QString Exe() const { return Path(QStringLiteral("ztloader")); }
  QString SettingsFile() const { return Path(QStringLiteral("ZTDEZezazo.ini")); }
  QString ScenarioFile() const { return Path(QStringLiteral("bench.json")); }
  QString BenchSocket() const { return Path(QStringLiteral("bench.sock")); }

  // The settings file beside the copy; false when it cannot be written.
  bool WriteSettings(const QByteArray& text) const;
  // The bench's scenario, {"devices": devicesJson}, named to the next starts (ZTEMU_SCENARIO).
  bool WriteScenario(const QByteArray& devicesJson);
  // The next starts' bench listens at BenchSocket() (ZTEMU_CONTROL), for ztemu.
  void ControlBenchBySocket();
  // ztemu against that bench: its exit status, and its output into `out` when given.
  int Ztemu(const QStringList& args, QString* out = nullptr) const;

  // Starts the loader with `args`, or another program; the process is the kit's.
  QProcess& Start(const QStringList& args = {});
  QProcess& StartProgram(const QString& program, const QStringList& args = {});
  // Waits for the process's end and takes what it wrote (Exit -1 when it did not end normally
  // in time).
  Output Finish(QProcess& process, int timeoutMs = kProcessTimeoutMs) const;
  // Serves events until the running loader's window answers a second start's request to come
  // forward: its event loop runs, and SIGTERM now closes it where before it would kill it.
  bool WaitUntilAnswering(int timeoutMs = kProcessTimeoutMs) const;

  // The loader's log lines; how many of a tracker's hold `text`; a wait until `times` do.
  QStringList LogLines() const { return LogLinesIn(dir_); }
  int Count(int serial, const QString& text) const;
  bool WaitForLine(int serial, const QString& text, int times = 1,
                   int timeoutMs = kProcessTimeoutMs) const;
  // The log and what every program started here wrote, for failure messages.
  std::string Said() const;

 private:
  QString dir_;
  std::vector<std::unique_ptr<QProcess>> processes_;
};

}  // namespace processkit
