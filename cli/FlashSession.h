// `ztflash flash`: takes the poller's events, shows them, writes a report row per tracker dealt
// with, and decides when the command is over and with which exit status.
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
#include "StationOutput.h"
#include "TrackerTally.h"

class DevicePoller;

// While watching (--count, --watch), a tracker that could not be opened or identified is tried
// again this long after its failure, changed device lists or not: it may have been busy.
constexpr int kUnidentifiedRetryMs = 1000;

// Pause before a restarted tracker is identified again (--reprobe): its processor restarts into
// the bootloader in well under a second.
constexpr int kReprobeDelayMs = 1500;

class FlashSession : public QObject, public CliFrontEnd {
  Q_OBJECT
 public:
  FlashSession(const CliOptions& options, const ImageSource& image, StationOutput& output);
  ~FlashSession() override;

  // Loads the drivers and starts; returns false with the exit status set when there is no
  // driver library. The session emits Finished when the command is over.
  bool Start();
  // SIGINT or SIGTERM: stop every run between sectors, report, finish with 130.
  void Interrupt();
  int ExitStatus() const { return exitStatus_; }

  // ---- PollerFrontEnd
  void DeviceAdded(DevEntry& dev) override;
  void DeviceNotIdentified(const UnidentifiedDevice& device) override;
  void DeviceGone(DevEntry& dev) override;
  void DeviceForgotten(DevEntry& dev) override;
  void FtdiListGivenUp() override;
  void DevicesListed(const std::vector<DeviceKey>& listed) override;
  void ScanEnded() override;
  void FlashStarted(DevEntry& dev) override;
  void FlashProgress(DevEntry& dev, int percent) override;
  void FlashEnded(DevEntry& dev, const RunResult& result) override;

 signals:
  void Finished();

 private:
  using TrackerId = TrackerTally::TrackerId;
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

  // The end of one tracker's dealing: its "done" event, a line of the table, a report row, the
  // tallies.
  void Record(const Outcome& outcome, TrackerId id);
  // A tracker restarted into its bootloader: "restarted" is its outcome unless it is flashed (or
  // fails otherwise) later in this command, so its outcome waits until the command ends.
  void HoldRestarted(const TrackerInfo& tracker, TrackerId id);
  void RecordRestarted(const TrackerInfo& tracker, TrackerId id);
  void WriteReportRow(const Outcome& outcome);
  // A problem of the station, said on stderr (and as an event with --json).
  void Complain(const std::string& message);
  void CheckDone();
  void End(EndReason how);  // stop watching; stop the runs still going
  void Finalize();          // the runs have ended: shut down, table, summary, exit status
  int ComputeExitStatus() const;
  // The scan whose devices come now: the one that took its lists last.
  size_t ScanNumber() const;

  const CliOptions& options_;
  const ImageSource& image_;
  StationOutput& output_;
  std::unique_ptr<DevicePoller> poller_;
  std::map<const DevEntry*, Run> runs_;             // started and not ended
  TrackerTally tally_;                              // every tracker dealt with, by its last outcome
  std::set<std::string> serialsSeen_;               // serial texts found, for --serial
  std::map<std::string, Reprobe> pendingReprobes_;  // restarted, to be identified again
  std::map<TrackerId, TrackerInfo> restartsHeld_;   // restarted, no other outcome yet
  std::set<std::string> unidentifiedReported_;      // reported, and listed by every scan since
  std::vector<Outcome> outcomes_;
  Summary summary_;
  std::string host_;
  int endedRuns_ = 0;
  int scansEnded_ = 0;
  size_t scansListed_ = 0;
  bool presentAny_ = false;  // any tracker at all
  bool ftdiUnreadableSaid_ = false;
  bool finalized_ = false;
  EndReason end_ = EndReason::None;
  int exitStatus_ = 0;
  QTimer timeoutTimer_;
  QTimer retryTimer_;  // a scan for the trackers that could not be identified
};

int64_t MonotonicMs();
