// `ztflash flash` on the event loop: receives the poller's calls, hands what they tell to the
// command's policy (cli/FlashPolicy.h), and does what it decides: identify a restarted tracker
// again after a pause, stop the runs, shut the poller down, end the command when its output is
// out. Owns the poller, the time-out's timer and the command's record (cli/SessionRecord.h).
#pragma once

#include <QObject>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "CliFrontEnd.h"
#include "CliOptions.h"
#include "CommandDeadline.h"
#include "FlashPolicy.h"
#include "SessionRecord.h"
#include "StationOutput.h"

class DevicePoller;

// Pause before a restarted tracker is identified again (--reprobe): its processor restarts into
// the bootloader in well under a second.
constexpr int kReprobeDelayMs = 1500;

class FlashSession : public QObject, public CliFrontEnd {
  Q_OBJECT
 public:
  // `deadline`: --timeout's end, and the rule of every wait.
  FlashSession(const CliOptions& options, RunImage& image, StationOutput& output,
               const CommandDeadline& deadline);
  ~FlashSession() override;

  // Loads the drivers and starts; returns false with the exit status set when there is no
  // driver library. The session emits Finished when the command is over.
  bool Start();
  // SIGINT or SIGTERM: stop every run between sectors, report, finish with 130. Once the work is
  // done and only the output is still being taken by its reader, finish at once.
  void Interrupt();
  int ExitStatus() const { return policy_.ExitStatus(); }

  // ---- PollerFrontEnd
  void DeviceAdded(const Tracker& dev) override;
  void DeviceNotIdentified(const UnidentifiedDevice& device) override;
  void DeviceGone(const Tracker& dev) override;
  void DeviceForgotten(const Tracker& dev) override;
  void FtdiListGivenUp() override;
  void FtdiDeviceHeld() override;
  void DevicesListed(const std::vector<DeviceKey>& listed) override;
  void ScanEnded() override;
  void FlashStarted(const Tracker& dev) override;
  void FlashProgress(const Tracker& dev, int percent) override;
  void FlashEnded(const Tracker& dev, const RunResult& result) override;
  void DeviceNotificationsFailed(const std::string& reason) override;
  void KeepAwakeUnavailable(const std::string& reason) override;
  void SessionEnding() override;

 signals:
  void Finished();

 private:
  void CheckDone();
  void End(FlashPolicy::EndReason how);  // stop watching; stop the runs still going
  void Finalize();                       // the runs have ended: shut down, table, summary
  void ArmTimeout();                     // the time-out timer, for what is left of the deadline
  void Reprobe(const std::string& key);  // identify a restarted tracker again
  // Stderr, for a problem said from inside the engine's events (the log file that failed).
  void SayProblem(const std::string& message) override { output_.Problem(message); }

  const CliOptions& options_;
  const CommandDeadline& deadline_;
  StationOutput& output_;
  std::unique_ptr<DevicePoller> poller_;
  SessionRecord record_;
  FlashPolicy policy_;
  bool finished_ = false;  // Finished emitted
  QTimer timeoutTimer_;
};

int64_t MonotonicMs();
