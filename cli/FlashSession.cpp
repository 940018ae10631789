#include "FlashSession.h"

#include <chrono>
#include <cstdio>

#include "ExitStatus.h"
#include "Report.h"
#include "app/DisplayText.h"
#include "protocol/WriteResult.h"
#include "station/DevicePoller.h"

namespace {

// The poller's stop of every run that leaves events flowing, where it has one; false where only
// its Shutdown can stop the runs (their ends are then reported here, as stopped).
template <typename TPoller>
bool StopRunsOf(TPoller& poller) {
  if constexpr (requires { poller.StopRuns(); }) {
    poller.StopRuns();
    return true;
  } else {
    return false;
  }
}

// Identifies a restarted tracker again, where the poller can; false otherwise.
template <typename TPoller>
bool ReidentifyOf(TPoller& poller, TDevEntry* dev) {
  if constexpr (requires { poller.Reidentify(dev); }) {
    return poller.Reidentify(dev);
  } else {
    return false;
  }
}

}  // namespace

int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TTrackerInfo TrackerInfoOf(const TDevEntry& dev) {
  TTrackerInfo t;
  t.Serial = dev.Serial;
  t.Library = dev.Driver == dkFtdi ? "ftdi" : "qm";
  t.BootMode = dev.BootMode;
  t.Firmware = Text8ToUtf8(dev.FwVersion.GetVersionText());
  if (dev.BootMode) t.Bootloader = Text8ToUtf8(dev.BootVersion.GetVersionText());
  t.ProcessorId = dev.ProcessorId;
  return t;
}

TFlashSession::TFlashSession(const TCliOptions& options, const TImageSource& image,
                             TStationOutput& output)
    : TCliFrontEnd(&image, options.LogDir),
      options_(options),
      image_(image),
      output_(output),
      host_(HostName()) {
  watchTimer_.setInterval(kWatchScanIntervalMs);
  connect(&watchTimer_, &QTimer::timeout, this, [this] {
    if (poller_ != nullptr) poller_->WMDeviceChange();
  });
  timeoutTimer_.setSingleShot(true);
  connect(&timeoutTimer_, &QTimer::timeout, this, [this] { End(TEnd::Timeout); });
}

TFlashSession::~TFlashSession() {
  if (poller_ != nullptr) poller_->Shutdown();
}

void TFlashSession::Interrupt() {
  // A second signal while the runs stop changes nothing: they end after their sector, their
  // rows are written whole, and the devices are closed.
  if (end_ == TEnd::None) End(TEnd::Signal);
}

bool TFlashSession::Start() {
  poller_ = std::make_unique<TDevicePoller>(*this);
  const auto report = [this](const std::string& text) {
    // On stderr, where a script looks when the command fails; an event as well for --json.
    std::fprintf(stderr, "ztflash: %s\n", text.c_str());
    if (output_.Mode() == TOutputMode::Json) output_.Error(0, text);
  };
  if (!LoadStationDrivers(*poller_, options_, report)) {
    exitStatus_ = kExitNoDriver;
    poller_->Shutdown();
    return false;
  }
  poller_->SetStartApp(options_.StartApp);
  poller_->SetFlashFilter([this](const TDevEntry& dev) { return options_.Selects(dev.Serial); });
  poller_->SetAutoFlash(true);
  if (options_.Count > 0 || options_.Watch) {
    watchTimer_.start();
    output_.Note(options_.Watch ? "watching for trackers; Ctrl+C ends"
                                : "waiting for " + std::to_string(options_.Count) + " flashes");
  }
  if (options_.TimeoutS) timeoutTimer_.start(static_cast<int>(*options_.TimeoutS * 1000));
  return true;
}

void TFlashSession::ScanFailed(const TScanFailure& failure) {
  TCliFrontEnd::ScanFailed(failure);
  if (end_ != TEnd::None) return;
  ++failedScans_;
  // A tracker identified again that answered nothing this time stays restarted.
  for (auto it = pendingReprobes_.begin(); it != pendingReprobes_.end();) {
    if (it->second.Asked) {
      RecordRestarted(it->second.Tracker);
      it = pendingReprobes_.erase(it);
    } else {
      ++it;
    }
  }
  output_.Error(0, failure.ErrorCode == kScanOpenFailed
                       ? "a tracker could not be opened (scan error 7)"
                       : "a tracker answered neither its bootloader nor its application "
                         "(scan error 8)");
  // Nothing of a failed scan is taken in; look again shortly.
  const bool watching = options_.Count > 0 || options_.Watch;
  if (watching || (scansEnded_ == 0 && failedScans_ < kFirstScanAttempts)) {
    QTimer::singleShot(kScanRetryDelayMs, this, [this] {
      if (poller_ != nullptr && end_ == TEnd::None) poller_->WMDeviceChange();
    });
  } else {
    CheckDone();
  }
}

void TFlashSession::DeviceAdded(TDevEntry& dev) {
  TCliFrontEnd::DeviceAdded(dev);
  if (end_ != TEnd::None || !options_.Selects(dev.Serial)) return;
  foundAny_ = true;
  const TTrackerInfo tracker = TrackerInfoOf(dev);
  const bool reprobed = pendingReprobes_.erase(dev.Serial) > 0;
  if (!reprobed) output_.Found(tracker);
  if (dev.BootMode) return;  // automatic flashing starts it

  if (!dev.NeedReconnect) {
    TOutcome outcome;
    outcome.Tracker = tracker;
    outcome.ResultCode = kResultRestarted;
    outcome.Result = "restart refused";
    output_.Error(dev.Serial, "the application refused to restart into its bootloader");
    lastFlashed_[dev.Serial] = false;
    outcomes_.push_back(outcome);
    ++summary_.Failed;
    return;
  }
  output_.Restarted(tracker);
  if (!options_.Reprobe || reprobed) {
    RecordRestarted(tracker);
    return;
  }
  // Its USB chip may stay on the bus while the processor restarts: identify it again.
  pendingReprobes_[dev.Serial] = TReprobe{&dev, tracker};
  QTimer::singleShot(kReprobeDelayMs, this, [this, serial = dev.Serial] {
    const auto it = pendingReprobes_.find(serial);
    if (end_ != TEnd::None || it == pendingReprobes_.end() || it->second.Asked) return;
    if (ReidentifyOf(*poller_, const_cast<TDevEntry*>(it->second.Record))) {
      it->second.Asked = true;
      it->second.Record = nullptr;  // freed by the poller
      return;
    }
    RecordRestarted(it->second.Tracker);
    pendingReprobes_.erase(it);
    CheckDone();
  });
}

void TFlashSession::RecordRestarted(const TTrackerInfo& tracker) {
  TOutcome outcome;
  outcome.Tracker = tracker;
  outcome.ResultCode = kResultRestarted;
  outcome.Result = "restarted";
  Record(outcome, 0);
  ++summary_.Restarted;
}

void TFlashSession::DeviceGone(TDevEntry& dev) {
  TCliFrontEnd::DeviceGone(dev);
  // A restarted tracker that left the bus instead of answering again stays restarted.
  for (auto it = pendingReprobes_.begin(); it != pendingReprobes_.end(); ++it) {
    if (it->second.Record == &dev) {
      RecordRestarted(it->second.Tracker);
      pendingReprobes_.erase(it);
      break;
    }
  }
  // FlashEnded comes before a flashing record goes; this only guards the map's keys.
  runs_.erase(&dev);
  CheckDone();
}

void TFlashSession::FtdiListGivenUp() {
  // Once: while watching, every scan would say it again.
  if (ftdiUnreadableSaid_) return;
  ftdiUnreadableSaid_ = true;
  output_.Error(0, kFtdiUnreadableText);
}

void TFlashSession::ScanEnded() {
  ++scansEnded_;
  CheckDone();
}

void TFlashSession::FlashStarted(TDevEntry& dev) {
  TCliFrontEnd::FlashStarted(dev);
  if (!options_.Selects(dev.Serial) || end_ != TEnd::None) return;
  TRun run;
  run.Tracker = TrackerInfoOf(dev);
  run.StartMs = MonotonicMs();
  runs_[&dev] = run;
  output_.Start(run.Tracker);
}

void TFlashSession::FlashProgress(TDevEntry& dev, int percent) {
  const auto it = runs_.find(&dev);
  if (it != runs_.end()) output_.Progress(it->second.Tracker, percent);
}

void TFlashSession::FlashEnded(TDevEntry& dev, const TRunResult& result) {
  TCliFrontEnd::FlashEnded(dev, result);
  const auto it = runs_.find(&dev);
  if (it == runs_.end()) return;
  TOutcome outcome;
  outcome.Tracker = it->second.Tracker;
  outcome.ImageVersion = Text8ToUtf8(result.ImageVersion.GetVersionText());
  if (result.ImageVersion.Family.empty() && result.ImageVersion.Number == 0) {
    outcome.ImageVersion = image_.VersionText();
  }
  outcome.ResultCode = result.ResultCode;
  outcome.Result = ResultText(result.ResultCode, result.LastResponse);
  outcome.Seconds = result.Elapsed / 1000.0;
  runs_.erase(it);
  Record(outcome, result.DoneParts);
  ++endedRuns_;
  if (outcome.ResultCode == wrOk) {
    ++summary_.Flashed;
  } else {
    ++summary_.Failed;
  }
  CheckDone();
}

void TFlashSession::Record(const TOutcome& outcome, int32_t partsWritten) {
  // A restarted tracker had its own event; "done" belongs to runs.
  if (outcome.ResultCode != kResultRestarted) output_.Done(outcome, partsWritten);
  outcomes_.push_back(outcome);
  lastFlashed_[outcome.Tracker.Serial] = outcome.ResultCode == wrOk;
  if (options_.ReportPath.empty()) return;
  TRunRow row;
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
  row.PartsWritten = partsWritten;
  row.Seconds = outcome.Seconds;
  std::string error;
  if (!AppendReportLines(options_.ReportPath, FormatReportRow(row), error)) {
    output_.Error(outcome.Tracker.Serial, "report row not written: " + error);
    reportFailed_ = true;
  }
}

void TFlashSession::CheckDone() {
  if (end_ != TEnd::None) {
    // Stopping: the last run to end finalizes (not from inside the poller's own call).
    if (runs_.empty()) QTimer::singleShot(0, this, [this] { Finalize(); });
    return;
  }
  if (scansEnded_ == 0 && failedScans_ < kFirstScanAttempts) return;
  if (!runs_.empty() || !pendingReprobes_.empty()) return;
  if (options_.Watch) return;
  if (options_.Count > 0) {
    if (endedRuns_ < options_.Count) return;
  }
  // Not from inside the poller's own call: the end shuts the poller down.
  QTimer::singleShot(0, this, [this] { End(TEnd::Done); });
}

void TFlashSession::End(TEnd how) {
  if (end_ != TEnd::None) return;
  end_ = how;
  watchTimer_.stop();
  timeoutTimer_.stop();
  if (how == TEnd::Timeout) {
    char text[64];
    std::snprintf(text, sizeof text, "timed out after %g s", *options_.TimeoutS);
    output_.Error(0, text);
  }
  for (const auto& [serial, reprobe] : pendingReprobes_) RecordRestarted(reprobe.Tracker);
  pendingReprobes_.clear();
  if (runs_.empty()) {
    Finalize();
    return;
  }
  // Every run still going stops after its current sector and closes with FINISH_FAIL; its end
  // comes through FlashEnded like any other, and the last one finalizes.
  output_.Note("stopping: every flash ends after its current sector");
  if (!StopRunsOf(*poller_)) Finalize();
}

void TFlashSession::Finalize() {
  if (finalized_) return;
  finalized_ = true;
  poller_->Shutdown();  // closes every device and frees the records
  // A run whose end never came (none should) is not passed over in the report.
  const int64_t now = MonotonicMs();
  for (const auto& [dev, run] : runs_) {
    TOutcome outcome;
    outcome.Tracker = run.Tracker;
    outcome.ImageVersion = image_.VersionText();
    outcome.ResultCode = wrStopped;
    outcome.Result = ResultText(wrStopped, 0);
    outcome.Seconds = (now - run.StartMs) / 1000.0;
    Record(outcome, 0);
    ++summary_.Failed;
  }
  runs_.clear();
  for (const int32_t serial : options_.Serials) {
    if (lastFlashed_.count(serial) == 0) output_.Error(serial, "not found");
  }
  exitStatus_ = ComputeExitStatus();
  summary_.ExitStatus = exitStatus_;
  output_.Finish(outcomes_, summary_);
  emit Finished();
}

int TFlashSession::ComputeExitStatus() const {
  if (end_ == TEnd::Signal) return kExitSignalled;
  // An FTDI device that could not be read may be a tracker that was never flashed.
  if (ftdiUnreadableSaid_) return kExitNotFlashed;
  // Trackers that could never be identified were there all the same.
  if (!foundAny_) return scansEnded_ == 0 && failedScans_ > 0 ? kExitNotFlashed : kExitNoTracker;
  if (reportFailed_) return kExitNotFlashed;
  for (const auto& [serial, flashed] : lastFlashed_) {
    if (!flashed) return kExitNotFlashed;
  }
  for (const int32_t serial : options_.Serials) {
    if (lastFlashed_.count(serial) == 0) return kExitNotFlashed;
  }
  if (options_.Count > 0 && endedRuns_ < options_.Count) return kExitNotFlashed;
  return kExitFlashed;
}
