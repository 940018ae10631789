/*
 * Keeps the command's record of tracker outcomes. Record shows each outcome, stores it for the end
 * table, classifies it for the tally, and writes a report row when a path is set. Held restarts
 * wait in a map keyed by tracker id until RecordHeldRestarts turns those left into outcomes.
 * Finish then counts each tracker once, by its last class, before giving the outcomes and summary
 * to the output.
 */
#include "SessionRecord.h"

#include <utility>

#include "Report.h"
#include "ReportStamp.h"
#include "protocol/WriteResult.h"
#include "station/ImageSource.h"

// Only the tracker, the code and the word are set; every other field keeps Outcome's defaults.
Outcome TrackerOutcome(const TrackerInfo& tracker, int32_t resultCode, std::string result) {
  Outcome outcome;
  outcome.Tracker = tracker;
  outcome.ResultCode = resultCode;
  outcome.Result = std::move(result);
  return outcome;
}

SessionRecord::SessionRecord(std::string reportPath, const ImageSource& image,
                             StationOutput& output,
                             std::function<void(const std::string&)> complain)
    : reportPath_(std::move(reportPath)),
      image_(image),
      output_(output),
      complain_(std::move(complain)),
      host_(HostName()) {}

void SessionRecord::Record(const Outcome& outcome, TrackerId id) {
  // One tracker, one outcome a command: this one is in place of its restart.
  restartsHeld_.erase(id);
  output_.Done(outcome);
  outcomes_.push_back(outcome);
  const ResultClass counted = ReportClass(outcome.ResultCode, outcome.Result);
  tally_.SetOutcome(id, counted == ResultClass::Flashed);
  // Overwritten on each outcome, so a tracker that failed and was then flashed counts once, as
  // flashed.
  lastClass_[id] = counted;
  if (!reportPath_.empty()) WriteReportRow(outcome);
}

void SessionRecord::RecordHeldRestarts() {
  // Moved out and cleared before the loop, because Record erases from restartsHeld_ and must not
  // change the map being walked.
  const std::map<TrackerId, TrackerInfo> restarted = std::move(restartsHeld_);
  restartsHeld_.clear();
  for (const auto& [id, tracker] : restarted) {
    Record(TrackerOutcome(tracker, kResultRestarted, RunReportWord(kResultRestarted, 0)), id);
  }
}

void SessionRecord::Finish(int exitStatus) {
  for (const auto& [id, counted] : lastClass_) {
    if (counted == ResultClass::Flashed) {
      ++summary_.Flashed;
    } else if (counted == ResultClass::Restarted) {
      ++summary_.Restarted;
    } else {
      ++summary_.Failed;
    }
  }
  summary_.ExitStatus = exitStatus;
  output_.Finish(outcomes_, summary_);
}

void SessionRecord::WriteReportRow(const Outcome& outcome) {
  RunRow row;
  row.Time = ReportTimeNow();
  row.Host = host_;
  row.Serial = outcome.Tracker.Serial;
  row.Library = outcome.Tracker.Library;
  row.ProcessorId = outcome.Tracker.ProcessorId;
  row.Bootloader = outcome.Tracker.Bootloader;
  row.FirmwareBefore = outcome.Tracker.Firmware;
  row.ImageVersion = outcome.ImageVersion;
  row.ImageSha256 = image_.Sha256();
  row.ResultCode = outcome.ResultCode;
  row.Result = outcome.Result;
  row.PartsWritten = outcome.PartsWritten;
  row.Seconds = outcome.Seconds;
  row.PartsProtected = outcome.PartsProtected;
  std::string error;
  // The rule is asked anew for each row; an empty KeepWaiting waits as long as it takes.
  const platform::KeepWaiting wait = reportLockWait_ ? reportLockWait_() : platform::KeepWaiting();
  if (AppendReportLines(reportPath_, FormatReportRow(row), error, wait)) return;
  // A lost row does not stop the command: it is counted, and only the latest reason is kept.
  ++summary_.RowsLost;
  summary_.RowsLostReason = error;
  complain_("report row of " + outcome.Tracker.Serial + " " + outcome.Tracker.Library +
            " not written: " + error);
}
