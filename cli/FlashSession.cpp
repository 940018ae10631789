#include "FlashSession.h"

#include <chrono>
#include <cstdio>

#include "ExitStatus.h"
#include "Report.h"
#include "ReportStamp.h"
#include "StationText.h"
#include "TrackerInfo.h"
#include "firmware/DeviceText.h"
#include "protocol/WriteResult.h"
#include "station/DevicePoller.h"
#include "station/DisplayText.h"

namespace {

std::string KeyOf(const TrackerInfo& tracker) {
  return tracker.Library + ":" + tracker.Serial;
}

}  // namespace

int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

FlashSession::FlashSession(const CliOptions& options, const ImageSource& image,
                           StationOutput& output)
    : CliFrontEnd(&image, options.LogDir),
      options_(options),
      image_(image),
      output_(output),
      host_(HostName()) {
  retryTimer_.setSingleShot(true);
  retryTimer_.setInterval(kUnidentifiedRetryMs);
  connect(&retryTimer_, &QTimer::timeout, this, [this] {
    if (poller_ != nullptr && end_ == EndReason::None) poller_->DeviceListChanged();
  });
  timeoutTimer_.setSingleShot(true);
  connect(&timeoutTimer_, &QTimer::timeout, this, [this] { End(EndReason::Timeout); });
}

FlashSession::~FlashSession() {
  if (poller_ != nullptr) poller_->Shutdown();
}

void FlashSession::Interrupt() {
  // A second signal while the runs stop changes nothing: they end after their sector, their
  // rows are written whole, and the devices are closed.
  if (end_ == EndReason::None) End(EndReason::Signal);
}

void FlashSession::Complain(const std::string& message) {
  // On stderr, where a script looks when the command fails; an event as well for --json.
  std::fprintf(stderr, "ztflash: %s\n", message.c_str());
  if (output_.Mode() == OutputMode::Json) output_.Error(nullptr, message);
}

bool FlashSession::Start() {
  poller_ = std::make_unique<DevicePoller>(*this);
  if (!LoadStationDrivers(*poller_, options_,
                          [this](const std::string& text) { Complain(text); })) {
    exitStatus_ = kExitNoDriver;
    poller_->Shutdown();
    return false;
  }
  poller_->SetStartApp(options_.StartApp);
  poller_->SetFlashFilter([this](const DevEntry& dev) { return options_.Selects(dev.SerialText); });
  poller_->SetAutoFlash(true);
  if (options_.Count > 0 || options_.Watch) {
    // Trackers plugged in and pulled out are told by the station's device-change source.
    poller_->WatchDeviceChanges();
    output_.Note(options_.Watch ? "watching for trackers; Ctrl+C ends"
                                : "waiting for " + CountOf(options_.Count, "flash", "flashes"));
  }
  if (options_.TimeoutS) timeoutTimer_.start(static_cast<int>(*options_.TimeoutS * 1000));
  return true;
}

void FlashSession::DeviceAdded(DevEntry& dev) {
  CliFrontEnd::DeviceAdded(dev);
  presentAny_ = true;
  if (end_ != EndReason::None || !options_.Selects(dev.SerialText)) return;
  serialsSeen_.insert(dev.SerialText);
  const TrackerInfo tracker = TrackerInfoOf(dev);
  const std::string key = KeyOf(tracker);
  const TrackerId id = tally_.TakenIn(key, &dev, ScanNumber());
  const bool reprobed = pendingReprobes_.erase(key) > 0;
  if (!reprobed) output_.Found(tracker);
  if (dev.BootMode) return;  // automatic flashing starts it

  if (!dev.NeedReconnect) {
    output_.Error(&tracker, "the application refused to restart into its bootloader");
    Outcome outcome;
    outcome.Tracker = tracker;
    outcome.ResultCode = kResultRestarted;
    outcome.Result = kRestartRefusedWord;
    Record(outcome, id);
    return;
  }
  // A tracker restarted again after its reprobe is left for the operator to replug.
  output_.Restarted(tracker, options_.Reprobe && !reprobed);
  HoldRestarted(tracker, id);
  if (!options_.Reprobe || reprobed) return;
  // Its USB chip may stay on the bus while the processor restarts: identify it again.
  pendingReprobes_[key] = Reprobe{&dev};
  QTimer::singleShot(kReprobeDelayMs, this, [this, key] {
    const auto it = pendingReprobes_.find(key);
    if (end_ != EndReason::None || it == pendingReprobes_.end() || it->second.Asked) return;
    if (poller_->Reidentify(const_cast<DevEntry*>(it->second.Record))) {
      it->second.Asked = true;
      it->second.Record = nullptr;  // freed by the poller
      return;
    }
    pendingReprobes_.erase(it);  // it stays restarted
    CheckDone();
  });
}

void FlashSession::DeviceNotIdentified(const UnidentifiedDevice& device) {
  CliFrontEnd::DeviceNotIdentified(device);
  presentAny_ = true;
  if (end_ != EndReason::None || !options_.Selects(device.SerialText)) return;
  if ((options_.Count > 0 || options_.Watch) && !retryTimer_.isActive()) retryTimer_.start();
  serialsSeen_.insert(device.SerialText);
  const TrackerInfo tracker = TrackerInfoOf(device);
  const std::string key = KeyOf(tracker);
  // A restarted tracker identified again that answered nothing this time stays restarted.
  if (const auto it = pendingReprobes_.find(key); it != pendingReprobes_.end()) {
    pendingReprobes_.erase(it);
    return;
  }
  // Tried again at every scan while watching; reported once until it has been away.
  if (!unidentifiedReported_.insert(key).second) return;
  const TrackerId id = tally_.NotIdentified(key, ScanNumber());
  const bool opened = device.ErrorCode != kScanOpenFailed;
  output_.Error(&tracker, opened ? "answered neither as its bootloader nor as its application"
                                 : "could not be opened");
  Outcome outcome;
  outcome.Tracker = tracker;
  outcome.ResultCode = kResultNotIdentified;
  outcome.Result = opened ? RunReportWord(kResultNotIdentified, 0) : kNotOpenedWord;
  Record(outcome, id);
}

void FlashSession::HoldRestarted(const TrackerInfo& tracker, TrackerId id) {
  restartsHeld_[id] = tracker;
}

void FlashSession::RecordRestarted(const TrackerInfo& tracker, TrackerId id) {
  Outcome outcome;
  outcome.Tracker = tracker;
  outcome.ResultCode = kResultRestarted;
  outcome.Result = RunReportWord(kResultRestarted, 0);
  Record(outcome, id);
}

void FlashSession::DeviceForgotten(DevEntry& dev) {
  tally_.Left(&dev);
}

void FlashSession::DeviceGone(DevEntry& dev) {
  CliFrontEnd::DeviceGone(dev);
  tally_.Left(&dev);
  bool reprobing = false;
  // A restarted tracker that left the bus instead of answering again stays restarted.
  for (auto it = pendingReprobes_.begin(); it != pendingReprobes_.end(); ++it) {
    if (it->second.Record == &dev) {
      pendingReprobes_.erase(it);
      reprobing = true;
      break;
    }
  }
  if (!reprobing && end_ == EndReason::None && options_.Selects(dev.SerialText)) {
    output_.Gone(TrackerInfoOf(dev));
  }
  // FlashEnded comes before a flashing record goes; this only guards the map's keys.
  runs_.erase(&dev);
  CheckDone();
}

void FlashSession::FtdiListGivenUp() {
  // Once: while watching, every scan would say it again.
  if (ftdiUnreadableSaid_) return;
  ftdiUnreadableSaid_ = true;
  output_.Error(nullptr, kFtdiUnreadableText);
}

void FlashSession::DevicesListed(const std::vector<DeviceKey>& listed) {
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

size_t FlashSession::ScanNumber() const {
  return scansListed_ == 0 ? 0 : scansListed_ - 1;
}

void FlashSession::ScanEnded() {
  ++scansEnded_;
  CheckDone();
}

void FlashSession::FlashStarted(DevEntry& dev) {
  CliFrontEnd::FlashStarted(dev);
  if (!options_.Selects(dev.SerialText) || end_ != EndReason::None) return;
  Run run;
  run.Tracker = TrackerInfoOf(dev);
  run.Id = tally_.TakenIn(KeyOf(run.Tracker), &dev, ScanNumber());
  run.StartMs = MonotonicMs();
  runs_[&dev] = run;
  output_.Start(run.Tracker);
}

void FlashSession::FlashProgress(DevEntry& dev, int percent) {
  const auto it = runs_.find(&dev);
  if (it != runs_.end()) output_.Progress(it->second.Tracker, percent);
}

void FlashSession::FlashEnded(DevEntry& dev, const RunResult& result) {
  CliFrontEnd::FlashEnded(dev, result);
  const auto it = runs_.find(&dev);
  if (it == runs_.end()) return;
  const TrackerId id = it->second.Id;
  Outcome outcome;
  outcome.Tracker = it->second.Tracker;
  // The version as the image file holds it; a run that loaded no image names the one it was to
  // write.
  outcome.ImageVersion = image_.VersionText();
  // A run that met protected parts ended well for the window, not for the report.
  outcome.ResultCode = RunReportCode(result.ResultCode, result.ProtectedParts);
  outcome.Result = RunReportWord(outcome.ResultCode, result.LastResponse);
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
  Record(outcome, id);
  CheckDone();
}

void FlashSession::Record(const Outcome& outcome, TrackerId id) {
  // One tracker, one outcome a command: this one is in place of its restart.
  restartsHeld_.erase(id);
  output_.Done(outcome);
  outcomes_.push_back(outcome);
  const ResultClass counted = ReportClass(outcome.ResultCode, outcome.Result);
  tally_.SetOutcome(id, counted == ResultClass::Flashed);
  if (counted == ResultClass::Flashed) {
    ++summary_.Flashed;
  } else if (counted == ResultClass::Restarted) {
    ++summary_.Restarted;
  } else {
    ++summary_.Failed;
  }
  if (!options_.ReportPath.empty()) WriteReportRow(outcome);
}

void FlashSession::WriteReportRow(const Outcome& outcome) {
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
  if (AppendReportLines(options_.ReportPath, FormatReportRow(row), error)) return;
  ++summary_.RowsLost;
  summary_.RowsLostReason = error;
  Complain("report row of " + outcome.Tracker.Serial + " " + outcome.Tracker.Library +
           " not written: " + error);
}

void FlashSession::CheckDone() {
  if (end_ != EndReason::None) {
    // Stopping: the last run to end finalizes (not from inside the poller's own call).
    if (runs_.empty()) QTimer::singleShot(0, this, [this] { Finalize(); });
    return;
  }
  if (scansEnded_ == 0) return;
  if (!runs_.empty() || !pendingReprobes_.empty()) return;
  if (options_.Watch) return;
  if (options_.Count > 0) {
    if (endedRuns_ < options_.Count) return;
  }
  // Not from inside the poller's own call: the end shuts the poller down.
  QTimer::singleShot(0, this, [this] { End(EndReason::Done); });
}

void FlashSession::End(EndReason how) {
  if (end_ != EndReason::None) return;
  end_ = how;
  timeoutTimer_.stop();
  retryTimer_.stop();
  if (how == EndReason::Timeout) {
    char text[64];
    std::snprintf(text, sizeof text, "timed out after %g s", *options_.TimeoutS);
    output_.Error(nullptr, text);
  }
  pendingReprobes_.clear();  // their trackers stay restarted
  if (runs_.empty()) {
    Finalize();
    return;
  }
  // Every run still going stops after its current sector and closes with FINISH_FAIL; its end
  // comes through FlashEnded like any other, and the last one finalizes.
  output_.Note("stopping: every flash ends after its current sector");
  poller_->StopRuns();
}

void FlashSession::Finalize() {
  if (finalized_) return;
  finalized_ = true;
  // Trackers whose identification the end cut short were not flashed: said, not passed over.
  if (end_ != EndReason::Done) {
    for (const DeviceKey& key : poller_->Identifying()) {
      if (!options_.Selects(key.SerialText)) continue;
      serialsSeen_.insert(key.SerialText);
      presentAny_ = true;
      UnidentifiedDevice device;
      device.SerialText = key.SerialText;
      device.Driver = key.Driver;
      const TrackerInfo tracker = TrackerInfoOf(device);
      output_.Error(&tracker, "still being identified when the command ended");
      Outcome outcome;
      outcome.Tracker = tracker;
      outcome.ResultCode = kResultNotIdentified;
      outcome.Result = RunReportWord(kResultNotIdentified, 0);
      Record(outcome, tally_.NotIdentified(KeyOf(tracker), ScanNumber()));
    }
  }
  poller_->Shutdown();  // closes every device and frees the records
  // A run whose end never came (none should) is not passed over in the report.
  const int64_t now = MonotonicMs();
  for (const auto& [dev, run] : runs_) {
    Outcome outcome;
    outcome.Tracker = run.Tracker;
    outcome.ImageVersion = image_.VersionText();
    outcome.ResultCode = wrStopped;
    outcome.Result = RunReportWord(wrStopped, 0);
    outcome.Seconds = (now - run.StartMs) / 1000.0;
    Record(outcome, run.Id);
  }
  runs_.clear();
  // Restarted trackers that were not flashed after all.
  const std::map<TrackerId, TrackerInfo> restarted = std::move(restartsHeld_);
  restartsHeld_.clear();
  for (const auto& [id, tracker] : restarted) RecordRestarted(tracker, id);
  for (const std::string& serial : options_.Serials) {
    if (serialsSeen_.count(serial) == 0) {
      Complain("--serial " + Text8ToUtf8(ReplaceControlBytes(serial)) +
               ": no tracker with this serial was found");
    }
  }
  exitStatus_ = ComputeExitStatus();
  if (exitStatus_ == kExitNoTracker) Complain("no tracker found");
  summary_.ExitStatus = exitStatus_;
  output_.Finish(outcomes_, summary_);
  emit Finished();
}

int FlashSession::ComputeExitStatus() const {
  if (end_ == EndReason::Signal) return kExitSignalled;
  // An FTDI device that could not be read may be a tracker that was never flashed.
  if (ftdiUnreadableSaid_) return kExitNotFlashed;
  if (!presentAny_) return kExitNoTracker;
  if (summary_.RowsLost > 0) return kExitNotFlashed;
  // Every tracker counts, also one beside another with its serial.
  if (tally_.AnyNotFlashed()) return kExitNotFlashed;
  for (const std::string& serial : options_.Serials) {
    if (serialsSeen_.count(serial) == 0) return kExitNotFlashed;
  }
  if (options_.Count > 0 && endedRuns_ < options_.Count) return kExitNotFlashed;
  return kExitFlashed;
}
