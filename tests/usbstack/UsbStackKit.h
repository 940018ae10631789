// Programs run against the real USB stack: each test writes a scenario and runs a program (lsusb,
// ztflash, the loader) under build/emulator/ztemu-usb, in a directory of its own (its own
// TMPDIR, so the instance lock is the test's alone; the loader's settings and logs beside its
// copy of the executable).
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/ProcessKit.h"
#include "tests/support/WindowFixture.h"

struct ProcessRun {
  int Exit = -1;  // -1 when it did not end normally in time
  QString Out;
  QString Err;
};

class UsbStackTest : public WindowTest {
 public:
  // The daily log files in FOLDER/Logs, all days together.
  static QStringList LogLinesIn(const QString& folder);

 protected:
  static constexpr int kRunTimeoutMs = processkit::kProcessTimeoutMs;

  void SetUp() override;
  void TearDown() override;

  QString Path(const QString& name) const { return dir.filePath(name); }
  // Writes the scenario: `devices` is the JSON list of its trackers.
  void Scenario(const QByteArray& devices);
  // ztemu-usb --control SOCKET bench.json -- PROGRAM ARGS; output into files of the directory.
  QProcess& Start(const QString& program, const QStringList& args = {});
  ProcessRun Finish(QProcess& process, int timeoutMs = kRunTimeoutMs);
  ProcessRun Run(const QString& program, const QStringList& args = {},
                 int timeoutMs = kRunTimeoutMs);
  // ztemu against the running ztemu-usb's control socket; its exit status.
  int Ztemu(const QStringList& args, QString* out = nullptr);
  // The running ztemu-usb's trackers as its control socket lists them, by serial.
  std::map<std::string, nlohmann::json> Trackers();

  // The loader: a copy of the executable in the directory with these settings.
  void Loader(const QByteArray& settings);
  QString LoaderPath() const { return Path(QStringLiteral("ztloader")); }
  // The loader's daily log lines.
  QStringList LogLines() const { return LogLinesIn(dir.path()); }
  int Count(int serial, const QString& text) const;
  bool WaitForLine(int serial, const QString& text, int times = 1);
  std::string Said() const;  // the log and what the programs said, for failure messages

  QString socket;
  QProcessEnvironment env;
  std::vector<std::unique_ptr<QProcess>> processes;
  int started = 0;
};
