#include "FlashSession.h"

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "ExitStatus.h"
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

// A QTimer counts milliseconds in an int: a longer time-out is waited for in pieces this long.
constexpr long long kTimeoutPieceMs = 24LL * 60 * 60 * 1000;

}  // namespace

int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

FlashSession::FlashSession(const CliOptions& options, RunImage& image, StationOutput& output,
                           const CommandDeadline& deadline)
    : CliFrontEnd(&image, options.LogDir),
      options_(options),
      deadline_(deadline),
      image_(image.Source()),
      output_(output),
      record_(options.ReportPath, image.Source(), output,
              [this](const std::string& message) { Complain(message); }) {
  timeoutTimer_.setSingleShot(true);
  connect(&timeoutTimer_, &QTimer::timeout, this, [this] {
    if (deadline_.RemainingMs() > 0) {
      ArmTimeout();
      return;
    }
    End(EndReason::Timeout);
  });
  // A row waits for another station's lock on the report within the deadline, and says so
  // after a second.
  record_.SetReportLockWait([this] {
    return deadline_.Wait([this] {
      output_.Waiting("report lock", options_.ReportPath, "another station is writing to it");
    });
  });
}

void FlashSession::ArmTimeout() {
  timeoutTimer_.start(static_cast<int>(std::min(deadline_.RemainingMs(), kTimeoutPieceMs)));
}

FlashSession::~FlashSession() {
  if (poller_ != nullptr) poller_->Shutdown();
}

void FlashSession::Interrupt() {
  // A second signal while the runs stop changes nothing: they end after their sector, their
  // rows are written whole, and the devices are closed.
  if (end_ == EndReason::None) {
    End(EndReason::Signal);
    return;
  }
  // All is done but the output, which its reader is slow to take: a signal ends the wait.
  if (finalized_ && !finished_) {
    exitStatus_ = kExitSignalled;
    finished_ = true;
    emit Finished();
  }
}

void FlashSession::Complain(const std::string& message) {
  // On stderr, where a script looks when the command fails; an event as well for --json.
  output_.Complaint("ztflash: " + message);
  if (output_.Mode() == OutputMode::Json) output_.Error(nullptr, message);
}

bool FlashSession::Start() {
  poller_ = std::make_unique<DevicePoller>(*this);
  TakeLinesOf(poller_.get());
  const auto missing = [this](const MissingLibrary& library) {
    // Said at the start, and not an error of the command: the other library's trackers are
    // flashed as ever.
    output_.Complaint("ztflash: " + library.Message);
    output_.DriverMissing(library.Library, library.File, library.Reason, library.Message);
  };
  // Trackers plugged in and pulled out are told by the station's device-change source.
  const bool watching = options_.Count > 0 || options_.Watch;
  if (!StartStation(
          *poller_, options_,
          watching ? DevicePoller::Hotplug::Watched : DevicePoller::Hotplug::Ignored,
          [this](const std::string& text) { Complain(text); }, missing)) {
    exitStatus_ = kExitNoDriver;
    poller_->Shutdown();
    return false;
  }
  poller_->SetStartApp(options_.StartApp);
  poller_->SetFlashFilter([this](const DevEntry& dev) { return options_.Selects(dev.SerialText); });
  poller_->SetAutoFlash(true);
  if (watching) {
    output_.Note(options_.Watch ? "watching for trackers; Ctrl+C ends"
                                : "waiting for " + CountOf(options_.Count, "flash", "flashes"));
  }
  if (deadline_.Bounded()) ArmTimeout();
  return true;
}

void FlashSession::DeviceAdded(const DevEntry& dev) {
  CliFrontEnd::DeviceAdded(dev);
  record_.TrackerPresent();
  if (end_ != EndReason::None || !options_.Selects(dev.SerialText)) return;
  record_.SerialFound(dev.SerialText);
  const TrackerInfo tracker = TrackerInfoOf(dev);
  const std::string key = KeyOf(tracker);
  const TrackerId id = record_.TakenIn(key, &dev, ScanNumber());
  const bool reprobed = pendingReprobes_.erase(key) > 0;
  // Identified anew in place of its record (its bootloader answered a probe): found before.
  const bool again = forgotten_.erase(key) > 0;
  if (!reprobed && !again) output_.Found(tracker);
  if (dev.BootMode) return;  // automatic flashing starts it

  if (!dev.NeedReconnect) {
    output_.Error(&tracker, "the application refused to restart into its bootloader");
    record_.Record(TrackerOutcome(tracker, kResultRestarted, kRestartRefusedWord), id);
    return;
  }
  // A tracker restarted again after its reprobe is left for the operator to replug.
  output_.Restarted(tracker, options_.Reprobe && !reprobed);
  record_.HoldRestarted(tracker, id);
  if (!options_.Reprobe || reprobed) return;
  // Its USB chip may stay on the bus while the processor restarts: identify it again.
  pendingReprobes_[key] = Reprobe{&dev};
  QTimer::singleShot(kReprobeDelayMs, this, [this, key] {
    const auto it = pendingReprobes_.find(key);
    if (end_ != EndReason::None || it == pendingReprobes_.end() || it->second.Asked) return;
    if (poller_->Reidentify(it->second.Record)) {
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
  record_.TrackerPresent();
  if (end_ != EndReason::None || !options_.Selects(device.SerialText)) return;
  record_.SerialFound(device.SerialText);
  const TrackerInfo tracker = TrackerInfoOf(device);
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
  const bool opened = device.ErrorCode != kScanOpenFailed;
  output_.Error(&tracker, opened ? "answered neither as its bootloader nor as its application"
                                 : "could not be opened");
  record_.Record(TrackerOutcome(tracker, kResultNotIdentified,
                                opened ? RunReportWord(kResultNotIdentified, 0) : kNotOpenedWord),
                 id);
}

void FlashSession::DeviceForgotten(const DevEntry& dev) {
  record_.Left(&dev);
  if (options_.Selects(dev.SerialText)) forgotten_.insert(KeyOf(TrackerInfoOf(dev)));
}

void FlashSession::DeviceGone(const DevEntry& dev) {
  CliFrontEnd::DeviceGone(dev);
  record_.Left(&dev);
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
  output_.Error(nullptr, FtdiUnreadableText());
}

void FlashSession::FtdiDeviceHeld() {
  CliFrontEnd::FtdiDeviceHeld();
  // Once for each such device: the poller tells a device again only after it was let go.
  ftdiHeldSaid_ = true;
  output_.Error(nullptr, kFtdiHeldText);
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

void FlashSession::FlashStarted(const DevEntry& dev) {
  CliFrontEnd::FlashStarted(dev);
  if (!options_.Selects(dev.SerialText) || end_ != EndReason::None) return;
  Run run;
  run.Tracker = TrackerInfoOf(dev);
  run.Id = record_.TakenIn(KeyOf(run.Tracker), &dev, ScanNumber());
  run.StartMs = MonotonicMs();
  runs_[&dev] = run;
  output_.Start(run.Tracker);
}

void FlashSession::FlashProgress(const DevEntry& dev, int percent) {
  const auto it = runs_.find(&dev);
  if (it != runs_.end()) output_.Progress(it->second.Tracker, percent);
}

void FlashSession::FlashEnded(const DevEntry& dev, const RunResult& result) {
  CliFrontEnd::FlashEnded(dev, result);
  const auto it = runs_.find(&dev);
  if (it == runs_.end()) return;
  const TrackerId id = it->second.Id;
  // A run that met protected parts ended well for the window, not for the report.
  const int32_t code = RunReportCode(result.ResultCode, result.ProtectedParts);
  Outcome outcome =
      TrackerOutcome(it->second.Tracker, code, RunReportWord(code, result.LastResponse));
  // The version as the image file holds it; a run that loaded no image names the one it was to
  // write.
  outcome.ImageVersion = image_.VersionText();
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
  CheckDone();
}

void FlashSession::Warn(const std::string& message) {
  // On a terminal the live block is redrawn in place: the line goes above it, where a line
  // written to stderr would break it.
  if (output_.Mode() == OutputMode::Live) {
    output_.Note("ztflash: " + message);
    return;
  }
  std::fprintf(stderr, "ztflash: %s\n", message.c_str());
}

void FlashSession::DeviceNotificationsFailed(const std::string& reason) {
  // Once: the poller's source says it once. A script reading JSON gets it as an event.
  if (output_.Mode() == OutputMode::Json) {
    output_.DeviceListsWatched(reason);
    return;
  }
  Warn("the system's device notifications are not available (" + reason +
       "); watching the device lists once a second instead");
}

void FlashSession::KeepAwakeUnavailable(const std::string& reason) {
  Warn("the machine cannot be kept from sleeping during flashes (" + reason +
       "); flashing goes on");
}

void FlashSession::SessionEnding() {
  // As SIGTERM: the poller has asked every run to stop after its current sector; their rows
  // are written as they end.
  Warn("the session is ending");
  Interrupt();
}

void FlashSession::CheckDone() {
  if (end_ != EndReason::None) {
    // Stopping: the last run to end finalizes (not from inside the poller's own call).
    if (runs_.empty()) QTimer::singleShot(0, this, [this] { Finalize(); });
    return;
  }
  if (scansEnded_ == 0) return;
  if (!runs_.empty() || !pendingReprobes_.empty()) return;
  // A run lost its device: whether it is gone (an event) or back (flashed again) comes first.
  if (poller_->CheckingLostDevices()) return;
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
  // Trackers whose identification the end cut short (a time limit, a signal, or --count
  // reached) were not flashed: said, not passed over. One tried again after a failure that was
  // reported is not reported twice.
  for (const DeviceKey& key : poller_->Identifying()) {
    if (!options_.Selects(key.SerialText)) continue;
    UnidentifiedDevice device;
    device.SerialText = key.SerialText;
    device.Driver = key.Driver;
    const TrackerInfo tracker = TrackerInfoOf(device);
    if (unidentifiedReported_.count(KeyOf(tracker)) != 0) continue;
    record_.SerialFound(key.SerialText);
    record_.TrackerPresent();
    output_.Error(&tracker, "still being identified when the command ended");
    record_.Record(
        TrackerOutcome(tracker, kResultNotIdentified, RunReportWord(kResultNotIdentified, 0)),
        record_.NotIdentified(KeyOf(tracker), ScanNumber()));
  }
  poller_->Shutdown();  // ends every run and frees the records
  // A run whose end never came (none should) is not passed over in the report.
  const int64_t now = MonotonicMs();
  for (const auto& [dev, run] : runs_) {
    Outcome outcome = TrackerOutcome(run.Tracker, wrStopped, RunReportWord(wrStopped, 0));
    outcome.ImageVersion = image_.VersionText();
    outcome.Seconds = (now - run.StartMs) / 1000.0;
    record_.Record(outcome, run.Id);
  }
  runs_.clear();
  // Restarted trackers that were not flashed after all.
  record_.RecordHeldRestarts();
  for (const std::string& serial : options_.Serials) {
    if (!record_.Found(serial)) {
      Complain("--serial " + Text8ToUtf8(ReplaceControlBytes(serial)) +
               ": no tracker with this serial was found");
    }
  }
  exitStatus_ = ComputeExitStatus();
  if (exitStatus_ == kExitNoTracker) Complain("no tracker found");
  record_.Finish(exitStatus_);
  // The command ends when its lines are out too; a signal meanwhile ends it at once.
  // Told on the writer's thread: handed to the application, which outlives this session.
  output_.WhenWritten([session = QPointer<FlashSession>(this)] {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [session] {
          if (session == nullptr || session->finished_) return;
          session->finished_ = true;
          emit session->Finished();
        },
        Qt::QueuedConnection);
  });
}

int FlashSession::ComputeExitStatus() const {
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
