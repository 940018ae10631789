// What `ztflash flash` decides, apart from the event loop that brings it the poller's calls
// (cli/FlashSession.h): which trackers it takes (--serial), which restarted tracker is
// identified again (--reprobe) and which failed one is reported again, each tracker's outcome,
// when the command is over (every run ended, --count reached, never with --watch), what a
// time-out or a signal leaves, and the exit status. It knows no poller and no event loop: its
// front end tells it what happened and does what it answers. What it dealt with is kept by the
// command's record (cli/SessionRecord.h) and shown through its output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CliOptions.h"
#include "SessionRecord.h"
#include "StationOutput.h"
#include "protocol/EngineEvents.h"
#include "usb/ScanComparison.h"

class FlashPolicy {
 public:
  // A record of the poller's device list, told apart from the others and never read.
  using RecordId = const void*;
  // A record of the device list as the command sees it.
  struct Device {
    RecordId Record = nullptr;
    std::string SerialText;  // as its library listed it: what --serial names
    TrackerInfo Tracker;
    bool RestartAccepted = false;  // in its application, it accepted the restart command
  };
  // A device that a scan could not open or identify.
  struct Unidentified {
    std::string SerialText;  // as its library listed it
    TrackerInfo Tracker;     // its serial and library
    bool Opened = false;  // opened, and answered neither as its bootloader nor as its application
  };
  enum class EndReason { None, Done, Timeout, Signal };
  // What the front end does after an event, from its event loop (the end shuts the poller down,
  // which must not happen inside the poller's own call).
  enum class Next { Wait, End, Finalize };
  // What ending asks of the front end.
  enum class AfterEnd { Already, StopRuns, Finalize };

  // `imageVersion`: the version text of the command's image, as its file holds it.
  FlashPolicy(const CliOptions& options, std::string imageVersion, SessionRecord& record,
              StationOutput& output);

  // ---- the poller's events
  // Taken into the device list. The key of a restarted tracker to identify again after
  // kReprobeDelayMs (--reprobe), if any.
  std::optional<std::string> Added(const Device& dev);
  // The reprobe of `key` is due: the record to identify again, or none (the command is ending,
  // the tracker left, or it was asked already).
  RecordId ReprobeDue(const std::string& key) const;
  // The poller took the record out to identify it again (`taken`), or refused: the tracker stays
  // restarted.
  void Reprobed(const std::string& key, bool taken);
  void NotIdentified(const Unidentified& device);
  // Out of the device list to be identified anew, or in place of its device identified anew.
  void Forgotten(const Device& dev);
  void Gone(const Device& dev);
  // A scan went on without the FTDI library's devices: `message` said once a command.
  void FtdiListGivenUp(const std::string& message);
  // An FTDI device that another program holds was skipped: `message` said each time.
  void FtdiDeviceHeld(const std::string& message);
  // Every device a scan's complete lists held.
  void Listed(const std::vector<DeviceKey>& listed);
  void ScanEnded() { ++scansEnded_; }
  // A run started at `nowMs` (a monotonic clock's milliseconds).
  void RunStarted(const Device& dev, int64_t nowMs);
  void RunProgress(RecordId record, int percent);
  void RunEnded(RecordId record, const RunResult& result);

  // ---- the command's course
  // After any event: whether the command is over. `checkingLostDevices`: a run lost its device
  // and the lists have not said yet whether it is gone or back.
  Next WhatNext(bool checkingLostDevices) const;
  // The command ends, for `how`: said, and restarted trackers not identified again stay so.
  // With runs still going, the front end stops them (each ends as ever, the last finalizes).
  AfterEnd End(EndReason how);
  // Before the poller shuts down: trackers whose identification the end cut short, from the
  // poller's list of those it identifies still. False when the command has finalized already.
  bool BeginFinalize(const std::vector<DeviceKey>& identifying);
  // After the poller has shut down (at `nowMs`): a run whose end never came, restarts held,
  // --serial not found, the exit status, the table and the summary.
  void Finalize(int64_t nowMs);
  // A signal ended the wait for a reader of the output, after the end.
  void OutputAbandoned();
  // No driver library could be loaded: the command ends before it began.
  void NoDriverLibrary();

  bool Ending() const { return end_ != EndReason::None; }
  bool Finalized() const { return finalized_; }
  int ExitStatus() const { return exitStatus_; }

 private:
  using TrackerId = SessionRecord::TrackerId;
  struct Run {
    TrackerInfo Tracker;
    TrackerId Id = 0;
    int64_t StartMs = 0;
  };
  struct Reprobe {
    RecordId Record;     // until the poller has taken it out of the device list
    bool Asked = false;  // taken out; the scan that finds it again is due
  };

  void NotIdentifiedAtEnd(const DeviceKey& key);
  int ComputeExitStatus() const;
  // The scan whose devices come now: the one that took its lists last.
  size_t ScanNumber() const;

  const CliOptions& options_;
  const std::string imageVersion_;
  SessionRecord& record_;
  StationOutput& output_;
  std::map<RecordId, Run> runs_;                    // started and not ended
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
  EndReason end_ = EndReason::None;
  int exitStatus_ = 0;
};
