#include "FlashPolicy.h"

#include <cstdio>
#include <utility>

#include "ExitStatus.h"
#include "StationText.h"
#include "TrackerInfo.h"
#include "firmware/DeviceText.h"
#include "protocol/WriteResult.h"
#include "station/DisplayText.h"

namespace {

// A tracker as the command tells its trackers apart: its library and its serial text.
std::string KeyOf(const TrackerInfo& tracker) {
  return tracker.Library + ":" + tracker.Serial;
}

}  // namespace

FlashPolicy::FlashPolicy(const CliOptions& options, std::string imageVersion, SessionRecord& record,
                         StationOutput& output)
    : options_(options), imageVersion_(std::move(imageVersion)), record_(record), output_(output) {}

std::optional<std::string> FlashPolicy::Added(const Device& dev) {
  record_.TrackerPresent();
  if (end_ != EndReason::None || !options_.Selects(dev.SerialText)) return std::nullopt;
  record_.SerialFound(dev.SerialText);
  const TrackerInfo& tracker = dev.Tracker;
  const std::string key = KeyOf(tracker);
  const TrackerId id = record_.TakenIn(key, dev.Record, ScanNumber());
  const bool reprobed = pendingReprobes_.erase(key) > 0;
  // Identified anew in place of its record (its bootloader answered a probe): found before.
  const bool again = forgotten_.erase(key) > 0;
  if (!reprobed && !again) output_.Found(tracker);
  if (tracker.BootMode) return std::nullopt;  // automatic flashing starts it

  if (!dev.RestartAccepted) {
    output_.Error(&tracker, "the application refused to restart into its bootloader");
    record_.Record(TrackerOutcome(tracker, kResultRestarted, kRestartRefusedWord), id);
    return std::nullopt;
  }
  // A tracker restarted again after its reprobe is left for the operator to replug.
  output_.Restarted(tracker, options_.Reprobe && !reprobed);
  record_.HoldRestarted(tracker, id);
  if (!options_.Reprobe || reprobed) return std::nullopt;
  // Its USB chip may stay on the bus while the processor restarts: identify it again.
  pendingReprobes_[key] = Reprobe{dev.Record};
  return key;
}

FlashPolicy::RecordId FlashPolicy::ReprobeDue(const std::string& key) const {
  const auto it = pendingReprobes_.find(key);
  if (end_ != EndReason::None || it == pendingReprobes_.end() || it->second.Asked) return nullptr;
  return it->second.Record;
}

void FlashPolicy::Reprobed(const std::string& key, bool taken) {
  const auto it = pendingReprobes_.find(key);
  if (it == pendingReprobes_.end()) return;
  if (!taken) {
    pendingReprobes_.erase(it);  // it stays restarted
    return;
  }
  it->second.Asked = true;
  it->second.Record = nullptr;  // freed by the poller
}

void FlashPolicy::NotIdentified(const Unidentified& device) {
  record_.TrackerPresent();
  if (end_ != EndReason::None || !options_.Selects(device.SerialText)) return;
  record_.SerialFound(device.SerialText);
  const TrackerInfo& tracker = device.Tracker;
  const std::string key = KeyOf(tracker);
  forgotten_.erase(key);
  // A restarted tracker identified again that answered nothing this time stays restarted.
  if (const auto it = pendingReprobes_.find(key); it != pendingReprobes_.end()) {
    pendingReprobes_.erase(it);
    return;
  }
  // Tried again by the poller, less and less often; reported once until it has been away.
  if (!unidentifiedReported_.insert(key).second) return;
  const TrackerId id = record_.NotIdentified(key, ScanNumber());
  output_.Error(&tracker, device.Opened
                              ? "answered neither as its bootloader nor as its application"
                              : "could not be opened");
  record_.Record(
      TrackerOutcome(tracker, kResultNotIdentified,
                     device.Opened ? RunReportWord(kResultNotIdentified, 0) : kNotOpenedWord),
      id);
}

void FlashPolicy::Forgotten(const Device& dev) {
  record_.Left(dev.Record);
  if (options_.Selects(dev.SerialText)) forgotten_.insert(KeyOf(dev.Tracker));
}

void FlashPolicy::Gone(const Device& dev) {
  record_.Left(dev.Record);
  bool reprobing = false;
  // A restarted tracker that left the bus instead of answering again stays restarted.
  for (auto it = pendingReprobes_.begin(); it != pendingReprobes_.end(); ++it) {
    if (it->second.Record == dev.Record) {
      pendingReprobes_.erase(it);
      reprobing = true;
      break;
    }
  }
  if (!reprobing && end_ == EndReason::None && options_.Selects(dev.SerialText)) {
    output_.Gone(dev.Tracker);
  }
  // A run's end comes before its record goes; this only guards the map's keys.
  runs_.erase(dev.Record);
}

void FlashPolicy::FtdiListGivenUp(const std::string& message) {
  // Once: while watching, every scan would say it again.
  if (ftdiUnreadableSaid_) return;
  ftdiUnreadableSaid_ = true;
  output_.Error(nullptr, message);
}

void FlashPolicy::FtdiDeviceHeld(const std::string& message) {
  // Once for each such device: the poller tells a device again only after it was let go.
  ftdiHeldSaid_ = true;
  output_.Error(nullptr, message);
}

void FlashPolicy::Listed(const std::vector<DeviceKey>& listed) {
  ++scansListed_;
  // A tracker that was away for a scan is reported anew when it fails again.
  std::set<std::string> stillThere;
  for (const DeviceKey& key : listed) {
    const std::string name =
        std::string(LibraryName(key.Driver)) + ":" + ShownDeviceText(key.SerialText);
    if (unidentifiedReported_.count(name) != 0) stillThere.insert(name);
  }
  unidentifiedReported_.swap(stillThere);
}

size_t FlashPolicy::ScanNumber() const {
  return scansListed_ == 0 ? 0 : scansListed_ - 1;
}

void FlashPolicy::RunStarted(const Device& dev, int64_t nowMs) {
  if (!options_.Selects(dev.SerialText) || end_ != EndReason::None) return;
  Run run;
  run.Tracker = dev.Tracker;
  run.Id = record_.TakenIn(KeyOf(run.Tracker), dev.Record, ScanNumber());
  run.StartMs = nowMs;
  runs_[dev.Record] = run;
  output_.Start(run.Tracker);
}

void FlashPolicy::RunProgress(RecordId record, int percent) {
  const auto it = runs_.find(record);
  if (it != runs_.end()) output_.Progress(it->second.Tracker, percent);
}

void FlashPolicy::RunEnded(RecordId record, const RunResult& result) {
  const auto it = runs_.find(record);
  if (it == runs_.end()) return;
  const TrackerId id = it->second.Id;
  // A run that met protected parts ended well for the window, not for the report.
  const int32_t code = RunReportCode(result.ResultCode, result.ProtectedParts);
  Outcome outcome =
      TrackerOutcome(it->second.Tracker, code, RunReportWord(code, result.LastResponse));
  // The version as the image file holds it; a run that loaded no image names the one it was to
  // write.
  outcome.ImageVersion = imageVersion_;
  outcome.PartsWritten = result.WrittenParts;
  outcome.PartsProtected = result.ProtectedParts;
  outcome.Seconds = result.Elapsed / 1000.0;
  runs_.erase(it);
  ++endedRuns_;
  if (outcome.PartsProtected > 0) {
    // The window counts such a part as done; the tracker's flash keeps what it held there.
    output_.Error(&outcome.Tracker,
                  CountOf(outcome.PartsProtected, "part", "parts") +
                      " refused as protected: its flash keeps what it held there");
  }
  record_.Record(outcome, id);
}

FlashPolicy::Next FlashPolicy::WhatNext(bool checkingLostDevices) const {
  // Stopping: the last run to end finalizes.
  if (end_ != EndReason::None) return runs_.empty() ? Next::Finalize : Next::Wait;
  if (scansEnded_ == 0) return Next::Wait;
  if (!runs_.empty() || !pendingReprobes_.empty()) return Next::Wait;
  // A run lost its device: whether it is gone (an event) or back (flashed again) comes first.
  if (checkingLostDevices) return Next::Wait;
  if (options_.Watch) return Next::Wait;
  if (options_.Count > 0 && endedRuns_ < options_.Count) return Next::Wait;
  return Next::End;
}

FlashPolicy::AfterEnd FlashPolicy::End(EndReason how) {
  if (end_ != EndReason::None) return AfterEnd::Already;
  end_ = how;
  if (how == EndReason::Timeout) {
    char text[64];
    std::snprintf(text, sizeof text, "timed out after %g s", options_.TimeoutS.value_or(0));
    output_.Error(nullptr, text);
  }
  pendingReprobes_.clear();  // their trackers stay restarted
  if (runs_.empty()) return AfterEnd::Finalize;
  // Every run still going stops after its current sector and closes with FINISH_FAIL; its end
  // comes through RunEnded like any other, and the last one finalizes.
  output_.Note("stopping: every flash ends after its current sector");
  return AfterEnd::StopRuns;
}

bool FlashPolicy::BeginFinalize(const std::vector<DeviceKey>& identifying) {
  if (finalized_) return false;
  finalized_ = true;
  // Trackers whose identification the end cut short (a time limit, a signal, or --count
  // reached) were not flashed: said, not passed over. One tried again after a failure that was
  // reported is not reported twice.
  for (const DeviceKey& key : identifying) NotIdentifiedAtEnd(key);
  return true;
}

void FlashPolicy::NotIdentifiedAtEnd(const DeviceKey& key) {
  if (!options_.Selects(key.SerialText)) return;
  UnidentifiedDevice device;
  device.SerialText = key.SerialText;
  device.Driver = key.Driver;
  const TrackerInfo tracker = TrackerInfoOf(device);
  if (unidentifiedReported_.count(KeyOf(tracker)) != 0) return;
  record_.SerialFound(key.SerialText);
  record_.TrackerPresent();
  output_.Error(&tracker, "still being identified when the command ended");
  record_.Record(
      TrackerOutcome(tracker, kResultNotIdentified, RunReportWord(kResultNotIdentified, 0)),
      record_.NotIdentified(KeyOf(tracker), ScanNumber()));
}

void FlashPolicy::Finalize(int64_t nowMs) {
  // A run whose end never came (none should) is not passed over in the report.
  for (const auto& [record, run] : runs_) {
    Outcome outcome = TrackerOutcome(run.Tracker, wrStopped, RunReportWord(wrStopped, 0));
    outcome.ImageVersion = imageVersion_;
    outcome.Seconds = (nowMs - run.StartMs) / 1000.0;
    record_.Record(outcome, run.Id);
  }
  runs_.clear();
  // Restarted trackers that were not flashed after all.
  record_.RecordHeldRestarts();
  for (const std::string& serial : options_.Serials) {
    if (!record_.Found(serial)) {
      output_.Problem("--serial " + Text8ToUtf8(ReplaceControlBytes(serial)) +
                      ": no tracker with this serial was found");
    }
  }
  exitStatus_ = ComputeExitStatus();
  if (exitStatus_ == kExitNoTracker) output_.Problem("no tracker found");
  record_.Finish(exitStatus_);
}

void FlashPolicy::OutputAbandoned() {
  exitStatus_ = kExitSignalled;
}

void FlashPolicy::NoDriverLibrary() {
  exitStatus_ = kExitNoDriver;
}

int FlashPolicy::ComputeExitStatus() const {
  if (end_ == EndReason::Signal) return kExitSignalled;
  // Timed out before any scan had looked at the bus: whether a tracker is there is unknown, and
  // none was flashed.
  if (end_ == EndReason::Timeout && scansEnded_ == 0 && !record_.AnyTrackerPresent()) {
    return kExitNotFlashed;
  }
  // An FTDI device that could not be read, or that another program holds, may be a tracker that
  // was never flashed.
  if (ftdiUnreadableSaid_ || ftdiHeldSaid_) return kExitNotFlashed;
  if (!record_.AnyTrackerPresent()) return kExitNoTracker;
  if (record_.RowsLost() > 0) return kExitNotFlashed;
  // Every tracker counts, also one beside another with its serial.
  if (record_.AnyNotFlashed()) return kExitNotFlashed;
  for (const std::string& serial : options_.Serials) {
    if (!record_.Found(serial)) return kExitNotFlashed;
  }
  if (options_.Count > 0 && endedRuns_ < options_.Count) return kExitNotFlashed;
  return kExitFlashed;
}
