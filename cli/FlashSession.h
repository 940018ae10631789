// `ztflash flash`: takes the poller's events, shows them, and decides what follows: which
// tracker is identified again (--reprobe) or tried again, when the command is over, and with
// which exit status. What it dealt with (outcomes, report rows, tallies) is kept by its record
// (cli/SessionRecord.h).
#pragma once

#include <QObject>
#include <QTimer>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CliFrontEnd.h"
#include "CliOptions.h"
#include "CommandDeadline.h"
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
  int ExitStatus() const { return exitStatus_; }

  // ---- PollerFrontEnd
  void DeviceAdded(const DevEntry& dev) override;
  void DeviceNotIdentified(const UnidentifiedDevice& device) override;
  void DeviceGone(const DevEntry& dev) override;
  void DeviceForgotten(const DevEntry& dev) override;
  void FtdiListGivenUp() override;
  void FtdiDeviceHeld() override;
  void DevicesListed(const std::vector<DeviceKey>& listed) override;
  void ScanEnded() override;
  void FlashStarted(const DevEntry& dev) override;
  void FlashProgress(const DevEntry& dev, int percent) override;
  void FlashEnded(const DevEntry& dev, const RunResult& result) override;
  void DeviceNotificationsFailed(const std::string& reason) override;
  void KeepAwakeUnavailable(const std::string& reason) override;
  void SessionEnding() override;

 signals:
  void Finished();

 private:
  using TrackerId = SessionRecord::TrackerId;
  struct Run {
    TrackerInfo Tracker;
    TrackerId Id = 0;
    int64_t StartMs = 0;
  };
  struct Reprobe {
    const DevEntry* Record;  // until Reidentify has taken it out of the device list
    bool Asked = false;      // Reidentify took it; the scan that finds it again is due
  };
  enum class EndReason { None, Done, Timeout, Signal };

  // A problem of the station, said on stderr (and as an event with --json).
  void Complain(const std::string& message);
  // What the station could not have from the system, nothing failed for it: on stderr, or
  // above the live lines on a terminal.
  void Warn(const std::string& message);
  void CheckDone();
  void End(EndReason how);  // stop watching; stop the runs still going
  void Finalize();          // the runs have ended: shut down, table, summary, exit status
  void ArmTimeout();        // the time-out timer, for what is left of the deadline
  // Stderr, for a problem said from inside the engine's events (the log file that failed).
  void SayProblem(const std::string& message) override { Complain(message); }
  int ComputeExitStatus() const;
  // The scan whose devices come now: the one that took its lists last.
  size_t ScanNumber() const;

  const CliOptions& options_;
  const CommandDeadline& deadline_;
  const ImageSource& image_;
  StationOutput& output_;
  std::unique_ptr<DevicePoller> poller_;
  SessionRecord record_;
  std::map<const DevEntry*, Run> runs_;             // started and not ended
  std::map<std::string, Reprobe> pendingReprobes_;  // restarted, to be identified again
  std::set<std::string> unidentifiedReported_;      // reported, and listed by every scan since
  // Out of the device list in place of its device identified anew: not found a second time.
  std::set<std::string> forgotten_;
  int endedRuns_ = 0;
  int scansEnded_ = 0;
  size_t scansListed_ = 0;
  bool ftdiUnreadableSaid_ = false;
  bool ftdiHeldSaid_ = false;
  bool finalized_ = false;
  bool finished_ = false;  // Finished emitted
  EndReason end_ = EndReason::None;
  int exitStatus_ = 0;
  QTimer timeoutTimer_;
};

int64_t MonotonicMs();
