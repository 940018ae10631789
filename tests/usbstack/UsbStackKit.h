// Programs run against the real USB stack: each test writes a scenario and runs a program (lsusb,
// ztflash, the loader) under build/emulator/ztemu-usb, in a directory of its own (its own
// TMPDIR, so the instance lock is the test's alone; the loader's settings and logs beside its
// copy of the executable), through the loader kit (tests/support/LoaderKit.h).
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/LoaderKit.h"
#include "tests/support/WindowFixture.h"

struct ProcessRun {
  int Exit = -1;  // -1 when it did not end normally in time
  QString Out;
  QString Err;
};

class UsbStackTest : public WindowTest {
 protected:
  static constexpr int kRunTimeoutMs = processkit::kProcessTimeoutMs;

  void SetUp() override;

  QString Path(const QString& name) const { return kit.Path(name); }
  // Writes the scenario: `devices` is the JSON list of its trackers.
  void Scenario(const QByteArray& devices);
  // ztemu-usb --control SOCKET bench.json -- PROGRAM ARGS; output into files of the directory.
  QProcess& Start(const QString& program, const QStringList& args = {}) {
    return kit.StartProgram(program, args);
  }
  ProcessRun Finish(QProcess& process, int timeoutMs = kRunTimeoutMs);
  ProcessRun Run(const QString& program, const QStringList& args = {},
                 int timeoutMs = kRunTimeoutMs);
  // ztemu against the running ztemu-usb's control socket; its exit status.
  int Ztemu(const QStringList& args, QString* out = nullptr) { return kit.Ztemu(args, out); }
  // The running ztemu-usb's trackers as its control socket lists them, by serial.
  std::map<std::string, nlohmann::json> Trackers();
  // The log and what the programs said, for failure messages.
  std::string Said() const { return kit.Said(); }

  processkit::LoaderKit kit{dir.path()};
};
