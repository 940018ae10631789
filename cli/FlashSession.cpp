#include "FlashSession.h"

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>
#include <chrono>

#include "StationText.h"
#include "TrackerInfo.h"
#include "station/DevicePoller.h"

namespace {

// A QTimer counts milliseconds in an int: a longer time-out is waited for in pieces this long.
constexpr long long kTimeoutPieceMs = 24LL * 60 * 60 * 1000;

// A tracker as the command's policy sees it.
FlashPolicy::Device PolicyDevice(const Tracker& dev) {
  FlashPolicy::Device device;
  device.Record = dev.Id();
  device.SerialText = dev.SerialText();
  device.Tracker = TrackerInfoOf(dev);
  device.RestartAccepted = !dev.BootMode() && dev.NeedReconnect();
  return device;
}

// The tracker of the poller's list that `record` names; none when it is in the list no more.
std::optional<Tracker> ListedTracker(const DevicePoller& poller, FlashPolicy::RecordId record) {
  for (const Tracker& dev : poller.Devices()) {
    if (dev.Id() == record) return dev;
  }
  return std::nullopt;
}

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
      output_(output),
      record_(options.ReportPath, image.Source(), output,
              [&output](const std::string& message) { output.Problem(message); }),
      policy_(options, image.Source().VersionText(), record_, output) {
  timeoutTimer_.setSingleShot(true);
  connect(&timeoutTimer_, &QTimer::timeout, this, [this] {
    if (deadline_.RemainingMs() > 0) {
      ArmTimeout();
      return;
    }
    End(FlashPolicy::EndReason::Timeout);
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
  if (!policy_.Ending()) {
    End(FlashPolicy::EndReason::Signal);
    return;
  }
  // All is done but the output, which its reader is slow to take: a signal ends the wait.
  if (policy_.Finalized() && !finished_) {
    policy_.OutputAbandoned();
    finished_ = true;
    emit Finished();
  }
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
          [this](const std::string& text) { output_.Problem(text); }, missing)) {
    policy_.NoDriverLibrary();
    poller_->Shutdown();
    return false;
  }
  poller_->SetStartApp(options_.StartApp);
  poller_->SetFlashFilter(
      [this](const Tracker& dev) { return options_.Selects(dev.SerialText()); });
  poller_->SetAutoFlash(true);
  if (watching) {
    output_.Note(options_.Watch ? "watching for trackers; Ctrl+C ends"
                                : "waiting for " + CountOf(options_.Count, "flash", "flashes"));
  }
  if (deadline_.Bounded()) ArmTimeout();
  return true;
}

void FlashSession::DeviceAdded(const Tracker& dev) {
  CliFrontEnd::DeviceAdded(dev);
  const std::optional<std::string> reprobe = policy_.Added(PolicyDevice(dev));
  if (!reprobe) return;
  QTimer::singleShot(kReprobeDelayMs, this, [this, key = *reprobe] { Reprobe(key); });
}

void FlashSession::Reprobe(const std::string& key) {
  const FlashPolicy::RecordId record = policy_.ReprobeDue(key);
  if (record == nullptr) return;
  const std::optional<Tracker> dev = ListedTracker(*poller_, record);
  const bool taken = dev && poller_->Reidentify(*dev);
  policy_.Reprobed(key, taken);
  if (!taken) CheckDone();  // it stays restarted
}

void FlashSession::DeviceNotIdentified(const UnidentifiedDevice& device) {
  CliFrontEnd::DeviceNotIdentified(device);
  FlashPolicy::Unidentified failed;
  failed.SerialText = device.SerialText;
  failed.Tracker = TrackerInfoOf(device);
  failed.Opened = device.ErrorCode != kScanOpenFailed;
  policy_.NotIdentified(failed);
}

void FlashSession::DeviceForgotten(const Tracker& dev) {
  policy_.Forgotten(PolicyDevice(dev));
}

void FlashSession::DeviceGone(const Tracker& dev) {
  CliFrontEnd::DeviceGone(dev);
  policy_.Gone(PolicyDevice(dev));
  CheckDone();
}

void FlashSession::FtdiListGivenUp() {
  policy_.FtdiListGivenUp(FtdiUnreadableText());
}

void FlashSession::FtdiDeviceHeld() {
  CliFrontEnd::FtdiDeviceHeld();
  policy_.FtdiDeviceHeld(kFtdiHeldText);
}

void FlashSession::DevicesListed(const std::vector<DeviceKey>& listed) {
  policy_.Listed(listed);
}

void FlashSession::ScanEnded() {
  policy_.ScanEnded();
  CheckDone();
}

void FlashSession::FlashStarted(const Tracker& dev) {
  CliFrontEnd::FlashStarted(dev);
  policy_.RunStarted(PolicyDevice(dev), MonotonicMs());
}

void FlashSession::FlashProgress(const Tracker& dev, int percent) {
  policy_.RunProgress(dev.Id(), percent);
}

void FlashSession::FlashEnded(const Tracker& dev, const RunResult& result) {
  CliFrontEnd::FlashEnded(dev, result);
  policy_.RunEnded(dev.Id(), result);
  CheckDone();
}

void FlashSession::DeviceNotificationsFailed(const std::string& reason) {
  // Once: the poller's source says it once. A script reading JSON gets it as an event.
  output_.DeviceListsWatched(reason);
}

void FlashSession::KeepAwakeUnavailable(const std::string& reason) {
  output_.Warning("the machine cannot be kept from sleeping during flashes (" + reason +
                  "); flashing goes on");
}

void FlashSession::SessionEnding() {
  // As SIGTERM: the poller has asked every run to stop after its current sector; their rows
  // are written as they end.
  output_.Warning("the session is ending");
  Interrupt();
}

void FlashSession::CheckDone() {
  // Not from inside the poller's own call: the end shuts the poller down.
  switch (policy_.WhatNext(poller_->CheckingLostDevices())) {
    case FlashPolicy::Next::Wait:
      return;
    case FlashPolicy::Next::End:
      QTimer::singleShot(0, this, [this] { End(FlashPolicy::EndReason::Done); });
      return;
    case FlashPolicy::Next::Finalize:
      QTimer::singleShot(0, this, [this] { Finalize(); });
      return;
  }
}

void FlashSession::End(FlashPolicy::EndReason how) {
  const FlashPolicy::AfterEnd ending = policy_.End(how);
  if (ending == FlashPolicy::AfterEnd::Already) return;
  timeoutTimer_.stop();
  if (ending == FlashPolicy::AfterEnd::Finalize) {
    Finalize();
    return;
  }
  // Every run still going stops after its current sector; the last one to end finalizes.
  poller_->StopRuns();
}

void FlashSession::Finalize() {
  if (!policy_.BeginFinalize(poller_->Identifying())) return;
  poller_->Shutdown();  // ends every run and frees the records
  policy_.Finalize(MonotonicMs());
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
