// What one `ztflash flash` command keeps of the trackers it dealt with: one outcome per tracker
// (shown as done, written as a report row, counted in the summary), a restarted tracker's outcome
// held until the command ends in case it is flashed after all, the serials found, and whether
// each tracker's last outcome flashed it. When the command ends, and with which exit status, the
// command's policy decides (cli/FlashPolicy.h); this keeps the record it decides from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "StationOutput.h"
#include "TrackerTally.h"
#include "platform/SharedFileAppend.h"
#include "protocol/WriteResult.h"

class ImageSource;

// An outcome of a tracker that no run wrote to: its result code and report word.
Outcome TrackerOutcome(const TrackerInfo& tracker, int32_t resultCode, std::string result);

class SessionRecord {
 public:
  using TrackerId = TrackerTally::TrackerId;

  // Rows go to `reportPath` (empty: no report) with the image's checksum; `complain` says a row
  // that could not be written.
  SessionRecord(std::string reportPath, const ImageSource& image, StationOutput& output,
                std::function<void(const std::string&)> complain);

  // How each report row waits for another station's lock on the file: a rule made for each
  // row. Unset: as long as it takes.
  void SetReportLockWait(std::function<platform::KeepWaiting()> rule) {
    reportLockWait_ = std::move(rule);
  }

  // ---- the trackers met
  void TrackerPresent() { presentAny_ = true; }  // any tracker, selected or not
  void SerialFound(const std::string& serialText) { serialsFound_.insert(serialText); }
  // As TrackerTally's: which tracker a record or an unidentified device is.
  TrackerId TakenIn(const std::string& key, const void* record, size_t scan) {
    return tally_.TakenIn(key, record, scan);
  }
  TrackerId NotIdentified(const std::string& key, size_t scan) {
    return tally_.NotIdentified(key, scan);
  }
  void Left(const void* record) { tally_.Left(record); }

  // ---- outcomes
  // The end of one tracker's dealing: its "done" event, a line of the end table, a report row,
  // the tallies. It takes the place of the tracker's held restart.
  void Record(const Outcome& outcome, TrackerId id);
  // A tracker restarted into its bootloader: "restarted" is its outcome unless another one is
  // recorded for it before the command ends.
  void HoldRestarted(const TrackerInfo& tracker, TrackerId id) { restartsHeld_[id] = tracker; }
  // Each restart still held becomes its tracker's outcome.
  void RecordHeldRestarts();
  // The end table and the summary, with the command's exit status.
  void Finish(int exitStatus);

  // ---- what the exit status is made of
  bool AnyTrackerPresent() const { return presentAny_; }
  bool Found(const std::string& serialText) const { return serialsFound_.count(serialText) != 0; }
  // Some tracker's last outcome did not flash it.
  bool AnyNotFlashed() const { return tally_.AnyNotFlashed(); }
  int RowsLost() const { return summary_.RowsLost; }

 private:
  void WriteReportRow(const Outcome& outcome);

  const std::string reportPath_;
  const ImageSource& image_;
  StationOutput& output_;
  const std::function<void(const std::string&)> complain_;
  const std::string host_;
  std::function<platform::KeepWaiting()> reportLockWait_;
  TrackerTally tally_;  // every tracker dealt with, by its last outcome
  std::set<std::string> serialsFound_;
  std::map<TrackerId, TrackerInfo> restartsHeld_;  // restarted, no other outcome yet
  // Each tracker's last outcome, as the summary counts it: one pulled out and plugged in again
  // counts once.
  std::map<TrackerId, ResultClass> lastClass_;
  std::vector<Outcome> outcomes_;
  Summary summary_;
  bool presentAny_ = false;
};
