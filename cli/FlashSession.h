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

class TDevicePoller;

// Pause before a restarted tracker is identified again (--reprobe): its processor restarts into
// the bootloader in well under a second.
constexpr int kReprobeDelayMs = 1500;
// Trackers plugged in later are looked for this often while watching (--count, --watch).
constexpr int kWatchScanIntervalMs = 1000;
// A failed scan (a tracker that could not be opened or identified) is tried again this often.
constexpr int kScanRetryDelayMs = 1000;
constexpr int kFirstScanAttempts = 3;

class TFlashSession : public QObject, public TCliFrontEnd {
  Q_OBJECT
 public:
  TFlashSession(const TCliOptions& options, const TImageSource& image, TStationOutput& output);
  ~TFlashSession() override;

  // Loads the drivers and starts; returns false with the exit status set when there is no
  // driver library. The session emits Finished when the command is over.
  bool Start();
  // SIGINT or SIGTERM: stop every run between sectors, report, finish with 130.
  void Interrupt();
  int ExitStatus() const { return exitStatus_; }

  // ---- IPollerFrontEnd
  void ScanFailed(const TScanFailure& failure) override;
  void DeviceAdded(TDevEntry& dev) override;
  void DeviceNotIdentified(const TUnidentifiedDevice& device) override;
  void DeviceGone(TDevEntry& dev) override;
  void FtdiListGivenUp() override;
  void ScanEnded() override;
  void FlashStarted(TDevEntry& dev) override;
  void FlashProgress(TDevEntry& dev, int percent) override;
  void FlashEnded(TDevEntry& dev, const TRunResult& result) override;

 signals:
  void Finished();

 private:
  struct TRun {
    TTrackerInfo Tracker;
    int64_t StartMs = 0;
  };
  struct TReprobe {
    const TDevEntry* Record;  // until Reidentify has taken it out of the device list
    TTrackerInfo Tracker;
    bool Asked = false;  // Reidentify took it; the scan that finds it again is due
  };
  enum class TEnd { None, Done, Timeout, Signal };

  // The end of one tracker's dealing: its "done" event, a line of the table, a report row, the
  // tallies.
  void Record(const TOutcome& outcome);
  void RecordRestarted(const TTrackerInfo& tracker);
  void WriteReportRow(const TOutcome& outcome);
  // A problem of the station, said on stderr (and as an event with --json).
  void Complain(const std::string& message);
  void CheckDone();
  void End(TEnd how);  // stop watching; stop the runs still going
  void Finalize();     // the runs have ended: shut down, table, summary, exit status
  int ComputeExitStatus() const;

  const TCliOptions& options_;
  const TImageSource& image_;
  TStationOutput& output_;
  std::unique_ptr<TDevicePoller> poller_;
  std::map<const TDevEntry*, TRun> runs_;  // started and not ended
  // By tracker ("library:serial"): did the last outcome of a tracker dealt with flash it?
  std::map<std::string, bool> lastFlashed_;
  std::set<std::string> serialsSeen_;                // serial texts found, for --serial
  std::map<std::string, TReprobe> pendingReprobes_;  // restarted, to be identified again
  std::set<std::string> unidentifiedReported_;       // reported, still failing at every scan
  std::set<std::string> unidentifiedThisScan_;
  std::vector<TOutcome> outcomes_;
  TSummary summary_;
  std::string host_;
  int endedRuns_ = 0;
  int scansEnded_ = 0;
  int failedScans_ = 0;
  bool presentAny_ = false;  // any tracker at all
  bool ftdiUnreadableSaid_ = false;
  bool finalized_ = false;
  TEnd end_ = TEnd::None;
  int exitStatus_ = 0;
  QTimer watchTimer_;
  QTimer timeoutTimer_;
};

int64_t MonotonicMs();
