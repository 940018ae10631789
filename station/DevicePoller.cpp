// The station: scans started by the timer, their outcome brought into the device list, flashing
// runs started and ended, and the shutdown order. Workers reach this thread only through the
// event queue; everything here runs on the poller's thread.
#include "DevicePoller.h"

#include <QByteArrayView>
#include <QCoreApplication>
#include <QMetaObject>
#include <QStringDecoder>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/PowerInhibitor.h"
#include "protocol/DeviceScan.h"
#include "protocol/FlashRun.h"
#include "protocol/WriteResult.h"
#include "station/DeviceChangeSource.h"
#include "station/DisplayText.h"
#include "station/EventLines.h"
#include "station/ImageSource.h"

namespace {

// A retry timer that finds its due time past waits this long, so that scans of its own never
// follow one another back to back (a library whose list keeps failing leaves a due probe due).
constexpr int kSelfScanGapMs = 1000;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What tells one failure of a device from another: its code, its last answer and its lines.
std::string FailureText(const UnidentifiedDevice& failed) {
  std::string text = std::to_string(failed.ErrorCode) + "|" + std::to_string(failed.LastAnswer);
  for (const LineEvent& line : failed.Lines) text += "|" + line.Text + "|" + line.DeviceText;
  return text;
}

}  // namespace

DevicePoller::DevicePoller(PollerFrontEnd& frontEnd, QObject* parent)
    : QObject(parent),
      frontEnd_(frontEnd),
      // A worker's push that finds no drain asked for schedules one here, through a signal
      // queued to this thread: Qt's event carries no data of ours (a functor would be made on
      // the worker and freed here through Qt's own lock, which a race detector cannot see); the
      // events themselves pass under the queue's lock.
      queue_([this] { emit DrainWanted(); }) {
  connect(this, &DevicePoller::DrainWanted, this, &DevicePoller::Drain, Qt::QueuedConnection);
  devTimer_ = new QTimer(this);
  devTimer_->setSingleShot(true);
  devTimer_->setInterval(kDevTimerIntervalMs);
  connect(devTimer_, &QTimer::timeout, this, &DevicePoller::ScanTimerFired);
  devTimer_->start();
  retryTimer_ = new QTimer(this);
  retryTimer_->setSingleShot(true);
  connect(retryTimer_, &QTimer::timeout, this, [this] {
    StartScan();
    CheckIdle();
  });
}

DevicePoller::~DevicePoller() {
  Shutdown();
}

const DriverLibs& DevicePoller::Start(const DriverOptions& options, Hotplug hotplug) {
  if (started_ || closing_) return drivers_;
  started_ = true;
  drivers_ = LoadDriverLibraries(options);
  // The source lists through the libraries it is given, so it starts once they are loaded.
  if (hotplug == Hotplug::Watched) WatchDeviceChanges();
  // A scan before the libraries were loaded (the event loop ran before Start) listed nothing.
  DeviceListChanged();
  return drivers_;
}

void DevicePoller::DeviceListChanged() {
  if (closing_) return;
  // Restarting counts the 100 ms anew, so a burst of notifications gives one scan.
  devTimer_->stop();
  devTimer_->start();
}

void DevicePoller::ScanTimerFired() {
  devTimer_->stop();
  StartScan();
  CheckIdle();
}

void DevicePoller::CancelPendingScan() {
  devTimer_->stop();
}

void DevicePoller::WatchDeviceChanges() {
  if (changes_ != nullptr || closing_) return;
  const char* backstop = std::getenv("ZTLOADER_HOTPLUG_BACKSTOP");
  const bool backstopOff = backstop != nullptr && std::strcmp(backstop, "off") == 0;
  changes_ = new DeviceChangeSource(drivers_, backstopOff ? 0 : kDeviceListBackstopMs, this);
  connect(changes_, &DeviceChangeSource::DevicesChanged, this, &DevicePoller::DeviceListChanged);
  connect(changes_, &DeviceChangeSource::SystemNotificationsFailed, this,
          [this](const QString& reason) {
            if (!closing_) frontEnd_.DeviceNotificationsFailed(reason.toStdString());
          });
}

void DevicePoller::UpdateKeepAwake() {
  const bool flashing = !runs_.empty() && !closing_;
  if (flashing == keepingAwake_) return;
  if (flashing && !keepAwakeTried_) {
    keepAwakeTried_ = true;
    platform::PowerInhibitor::Callbacks callbacks;
    // From the inhibitor's thread to this one; dropped once the poller has gone.
    callbacks.Unavailable = [this](const std::string& reason) {
      QMetaObject::invokeMethod(
          this,
          [this, reason] {
            if (!closing_) frontEnd_.KeepAwakeUnavailable(reason);
          },
          Qt::QueuedConnection);
    };
    callbacks.SessionEnding = [this] {
      QMetaObject::invokeMethod(this, &DevicePoller::SessionEnding, Qt::QueuedConnection);
    };
    QString who = QCoreApplication::applicationName();
    if (who.isEmpty()) who = QStringLiteral("Zemtrak firmware loader");
    keepAwake_ =
        platform::PowerInhibitor::Start(std::move(callbacks), who.toStdString(), kKeepAwakeReason);
    if (keepAwake_ == nullptr) {
      frontEnd_.KeepAwakeUnavailable("the system's power requests could not be set up");
    }
  }
  keepingAwake_ = flashing;
  if (keepAwake_ == nullptr) return;
  if (flashing) {
    keepAwake_->Hold();
  } else {
    keepAwake_->Release();
  }
}

void DevicePoller::SessionEnding() {
  if (closing_) return;
  // Stopped between sectors, their ends told as any run's; the last one's end releases the
  // machine.
  StopRuns();
  frontEnd_.SessionEnding();
}

void DevicePoller::StartScan() {
  if (closing_) return;
  if (listing_ != nullptr) {
    // That scan may have taken its lists before the change: another one follows it.
    changedWhileListing_ = true;
    return;
  }
  std::vector<KnownDevice> known = KnownDevicesOf(devList_);
  for (KnownDevice& device : known) {
    const RunSlot* slot = SlotOf(device.Record);
    if (slot != nullptr && slot->Run != nullptr) device.Run = slot->Run->StopSource();
  }
  // Devices that earlier scans still identify are neither new nor gone for this one, nor are
  // those that failed and are not due to be tried again.
  const int64_t now = NowMs();
  for (const DeviceKey& key : identifying_) {
    known.push_back({nullptr, key, std::stop_source(std::nostopstate)});
  }
  for (const DeviceKey& key : retries_.NotDue(now)) {
    if (std::find(identifying_.begin(), identifying_.end(), key) != identifying_.end()) continue;
    known.push_back({nullptr, key, std::stop_source(std::nostopstate)});
  }
  std::vector<const DevEntry*> probes;
  for (KnownDevice& device : known) {
    if (device.Record == nullptr || Flashing(Tracker(*device.Record))) continue;
    if (!retries_.TakeProbe(device.Record, now)) continue;
    device.Probe = true;
    probes.push_back(device.Record);
  }
  retryTimer_->stop();  // armed again when the scans have ended
  scans_.push_back(std::make_unique<DeviceScan>(std::move(known), drivers_, queue_));
  listing_ = scans_.back().get();
  probesAsked_.emplace_back(listing_, std::move(probes));
  scans_.back()->Start();
}

void DevicePoller::Drain() {
  std::vector<EngineEvent> batch = queue_.TakeAll();
  for (size_t i = 0; i < batch.size() && !closing_; ++i) {
    EngineEvent& event = batch[i];
    if (auto* line = std::get_if<LineEvent>(&event)) {
      if (!line->DeviceText.empty()) line->Text += DeviceTextToUtf8(line->DeviceText);
      frontEnd_.LogLine({LineKindOf(line->Kind), line->Serial, std::move(line->Text), line->Time});
    } else if (const auto* progress = std::get_if<ProgressEvent>(&event)) {
      // Each value once already (a run emits only changes): ztflash reports every one.
      const auto slot = std::find_if(runs_.begin(), runs_.end(), [&](const RunSlot& s) {
        return s.Run.get() == progress->Run;
      });
      if (slot != runs_.end()) frontEnd_.FlashProgress(Tracker(*slot->Device), progress->Percent);
    } else if (const auto* ended = std::get_if<RunEndedEvent>(&event)) {
      RunEnded(ended->Run, ended->Result);
    } else if (const auto* compared = std::get_if<ScanComparedEvent>(&event)) {
      ScanCompared(*compared);
    } else if (auto* identified = std::get_if<DeviceIdentifiedEvent>(&event)) {
      const DeviceKey key{identified->Device->Driver, identified->Device->SerialText};
      Identified(key);
      retries_.Identified(key);
      TakeIn(std::move(identified->Device));
    } else if (auto* failed = std::get_if<UnidentifiedDevice>(&event)) {
      NotIdentified(*failed);
    } else if (auto* probed = std::get_if<DeviceProbedEvent>(&event)) {
      Probed(*probed);
    } else if (const auto* scanEnded = std::get_if<ScanEndedEvent>(&event)) {
      ScanEnded(*scanEnded);
    }
  }
}

void DevicePoller::Identified(const DeviceKey& key) {
  const auto it = std::find(identifying_.begin(), identifying_.end(), key);
  if (it != identifying_.end()) identifying_.erase(it);
}

void DevicePoller::NotIdentified(UnidentifiedDevice& failed) {
  const DeviceKey key{failed.Driver, failed.SerialText};
  Identified(key);
  // Tried again by itself, less and less often; the same failure again is said once.
  failed.Repeated = retries_.Failed(key, FailureText(failed), NowMs());
  if (!failed.Repeated) {
    for (LineEvent& line : failed.Lines) {
      if (!line.DeviceText.empty()) line.Text += DeviceTextToUtf8(line.DeviceText);
      frontEnd_.LogLine({LineKindOf(line.Kind), line.Serial, std::move(line.Text), line.Time});
      if (closing_) return;
    }
  }
  frontEnd_.DeviceNotIdentified(failed);
  ArmRetryTimer();
}

void DevicePoller::Probed(DeviceProbedEvent& probed) {
  const auto it = std::find(devList_.begin(), devList_.end(), probed.Record);
  const DevEntry* record = it == devList_.end() ? nullptr : *it;
  if (record == nullptr) return;  // gone meanwhile: nothing to replace
  if (probed.Device == nullptr || Flashing(Tracker(*record))) {
    retries_.Probed(record, NowMs());
    ArmRetryTimer();
    return;
  }
  // Its bootloader answers: the device left the bus and came back, or restarted in place. The
  // record gives way to the device as it is now, taken in as any new device is.
  retries_.Forget(record);
  std::unique_ptr<DevEntry> before = devList_.Take(record);
  frontEnd_.DeviceForgotten(Tracker(*before));
  before.reset();
  if (closing_) return;
  TakeIn(std::move(probed.Device));
}

void DevicePoller::NoteHeldFtdiDevices(const ScanComparedEvent& event) {
  if (!event.Complete.Ftdi) return;  // a list that said nothing changes nothing
  // Each is named once while it stays held, not at every scan.
  for (const uint32_t location : event.FtdiHeldElsewhere) {
    if (std::find(ftdiHeld_.begin(), ftdiHeld_.end(), location) != ftdiHeld_.end()) continue;
    frontEnd_.FtdiDeviceHeld();
    if (closing_) return;
  }
  ftdiHeld_ = event.FtdiHeldElsewhere;
}

void DevicePoller::ArmRetryTimer() {
  if (closing_ || !scans_.empty()) return;  // the last scan's end arms it
  const std::optional<int64_t> due = retries_.NextDueMs();
  if (!due) {
    retryTimer_->stop();
    return;
  }
  const int64_t waitMs = std::max<int64_t>(*due - NowMs(), kSelfScanGapMs);
  retryTimer_->start(static_cast<int>(std::min<int64_t>(waitMs, kRetryLongestDelayMs)));
}

void DevicePoller::ScanCompared(const ScanComparedEvent& event) {
  if (event.Scan == listing_) listing_ = nullptr;
  identifying_.insert(identifying_.end(), event.New.begin(), event.New.end());
  retries_.Listed(event.Listed, event.Complete);
  // A record this scan was to probe and does not (not listed, or its library's list incomplete)
  // is asked again later.
  const auto asked = std::find_if(probesAsked_.begin(), probesAsked_.end(),
                                  [&](const auto& entry) { return entry.first == event.Scan; });
  if (asked != probesAsked_.end()) {
    for (const DevEntry* record : asked->second) {
      if (std::find(event.Probing.begin(), event.Probing.end(), record) == event.Probing.end()) {
        retries_.Probed(record, NowMs());
      }
    }
    probesAsked_.erase(asked);
  }
  // Only records still in the list: one that left it since the scan began is no more (and a
  // device that an earlier scan identifies has none yet).
  const auto listed = [this](const DevEntry* named) {
    return std::find(devList_.begin(), devList_.end(), named) != devList_.end();
  };
  for (const DevEntry* seen : event.StillHere) {
    // Listed again: a record whose run was told its device is gone is back, and stays.
    if (RunSlot* slot = SlotOf(seen)) slot->DeviceGone = false;
  }
  DevList gone;
  for (const DevEntry* missing : event.Gone) {
    if (!listed(missing)) continue;
    if (RunSlot* slot = SlotOf(missing)) {
      // The scan stopped the runs it knew of; this one may have begun since. It leaves the list
      // when its run has ended.
      slot->DeviceGone = true;
      StopRun(*slot);
      continue;
    }
    gone.push_back(devList_.Take(missing));
  }
  RemoveGone(gone);
  if (closing_) return;
  if (event.FtdiListGivenUp) frontEnd_.FtdiListGivenUp();
  for (const DriverKind kind : event.ListsFailed) {
    frontEnd_.DeviceListFailed(kind);
    if (closing_) return;
  }
  NoteHeldFtdiDevices(event);
  if (closing_) return;
  frontEnd_.DevicesListed(event.Listed);
  if (changedWhileListing_ && listing_ == nullptr && !closing_) {
    changedWhileListing_ = false;
    DeviceListChanged();
  }
}

void DevicePoller::TakeIn(std::unique_ptr<DevEntry> dev) {
  const DevEntry* record = devList_.push_back(std::move(dev));
  // Told to restart into its bootloader: it may leave the bus and come back between two readings
  // of the lists, or restart in place, and is asked while it is listed.
  if (!record->BootMode && record->NeedReconnect) {
    retries_.Restarted(record, NowMs());
    ArmRetryTimer();
  }
  frontEnd_.DeviceAdded(Tracker(*record));
  if (closing_) return;
  if (autoFlash_ && record->BootMode && (!filter_ || filter_(Tracker(*record)))) StartRun(record);
}

void DevicePoller::ScanEnded(const ScanEndedEvent& event) {
  const auto it = std::find_if(scans_.begin(), scans_.end(),
                               [&](const auto& scan) { return scan.get() == event.Scan; });
  if (it == scans_.end()) return;
  (*it)->Join();  // its last event: the thread only returns
  if (listing_ == it->get()) listing_ = nullptr;
  std::erase_if(probesAsked_, [&](const auto& entry) { return entry.first == event.Scan; });
  scans_.erase(it);
  ArmRetryTimer();
  frontEnd_.ScanEnded();
  CheckIdle();
}

std::vector<Tracker> DevicePoller::Devices() const {
  std::vector<Tracker> trackers;
  trackers.reserve(devList_.size());
  for (const DevEntry* record : devList_) trackers.emplace_back(*record);
  return trackers;
}

const DevEntry* DevicePoller::ListedRecord(const Tracker& dev) const {
  const auto it = std::find_if(devList_.begin(), devList_.end(),
                               [&](const DevEntry* record) { return dev.Id() == record; });
  return it == devList_.end() ? nullptr : *it;
}

bool DevicePoller::StartFlash(const Tracker& dev) {
  const DevEntry* record = ListedRecord(dev);
  return record != nullptr && StartRun(record);
}

bool DevicePoller::StartRun(const DevEntry* dev) {
  if (SlotOf(dev) != nullptr) {
    frontEnd_.FlashAlreadyRunning(Tracker(*dev));
    return false;
  }
  if (closing_) return false;
  runs_.push_back(RunSlot{dev, nullptr, false, false});
  UpdateKeepAwake();
  frontEnd_.FlashStarted(Tracker(*dev));
  // The run's first step: the image's load, whose lines follow the run's start.
  BeginRun(dev);
  return true;
}

void DevicePoller::BeginRun(const DevEntry* dev) {
  RunSlot* slot = SlotOf(dev);
  if (closing_ || slot == nullptr || slot->Run != nullptr) return;
  auto image = std::make_shared<FlashImage>();
  try {
    image->Loaded = frontEnd_.LoadFirmware(image->Blocks, image->Version);
  } catch (const std::exception&) {
    // A failed load, never an exception out of the run.
    image->Loaded = false;
    frontEnd_.LogLine(ImageLoadFailedLine(dev->SerialText));
  }
  // The front end may have closed the poller meanwhile (a load's message).
  slot = SlotOf(dev);
  if (closing_ || slot == nullptr) return;
  slot->Run = std::make_unique<FlashRun>(*dev, std::move(image), &startApp_);
  if (slot->StopAsked) slot->Run->RequestStop();
  slot->Run->Start(queue_);
}

void DevicePoller::RunEnded(const FlashRun* run, const RunResult& result) {
  const auto it = std::find_if(runs_.begin(), runs_.end(),
                               [run](const RunSlot& s) { return s.Run.get() == run; });
  if (it == runs_.end()) return;
  const DevEntry* dev = it->Device;
  const bool deviceGone = it->DeviceGone;
  it->Run->Join();  // its last event: the thread only returns
  // The device left the bus, and may be back before the lists are read again: the next scan, at
  // once, says it is gone or asks whether its bootloader answers. Known before the front end
  // hears of the end, so that it waits for that.
  const bool lost = result.DeviceLost && !deviceGone;
  if (lost) retries_.Lost(dev, NowMs());
  frontEnd_.FlashEnded(Tracker(*dev), result);
  if (closing_) return;
  runs_.erase(std::find_if(runs_.begin(), runs_.end(),
                           [run](const RunSlot& s) { return s.Run.get() == run; }));
  // Its end is told (and logged) before the machine may sleep or the session end.
  UpdateKeepAwake();
  frontEnd_.FlashReleased(Tracker(*dev));
  if (closing_) return;

  if (deviceGone) {
    // This very record: another one may carry the same serial (one device listed by both
    // libraries).
    DevList gone;
    if (std::unique_ptr<DevEntry> record = devList_.Take(dev)) gone.push_back(std::move(record));
    RemoveGone(gone);
  } else if (lost) {
    DeviceListChanged();
  }
  CheckIdle();
}

void DevicePoller::RemoveGone(DevList& gone) {
  while (!gone.empty()) {
    std::unique_ptr<DevEntry> dev = gone.Take(gone[0]);
    retries_.Forget(dev.get());
    frontEnd_.DeviceGone(Tracker(*dev));
  }
}

void DevicePoller::Shutdown() {
  if (closing_) return;
  closing_ = true;
  devTimer_->stop();
  retryTimer_->stop();
  retries_.Clear();
  // From here on a worker's event is dropped and no worker waits for room, so waiting for the
  // workers here cannot deadlock: a log line is lost, nothing else.
  queue_.Close();

  delete changes_;
  changes_ = nullptr;

  // The scans first: they may still ask runs to stop, but they start none.
  // Identifications stop between query attempts.
  for (const auto& scan : scans_) scan->RequestStop();
  for (const auto& scan : scans_) scan->Join();
  scans_.clear();  // the records they found went with their dropped events
  listing_ = nullptr;

  std::vector<RunSlot> runs;
  runs.swap(runs_);
  for (RunSlot& slot : runs) {
    if (slot.Run != nullptr) slot.Run->RequestStop();
  }
  for (RunSlot& slot : runs) {
    if (slot.Run != nullptr) slot.Run->Join();
  }
  // Their ends went with the closed queue: each run says how it ended before the log closes.
  for (const RunSlot& slot : runs) {
    RunResult result;
    if (slot.Run != nullptr) {
      result = slot.Run->Result();
    } else {
      result.ResultCode = wrStopped;  // stopped before its thread began
    }
    frontEnd_.FlashEnded(Tracker(*slot.Device), result);
  }
  runs.clear();  // each run closed its device by its end
  // Every end is told: the machine may sleep, the session end.
  keepAwake_.reset();
  keepingAwake_ = false;

  DevList records;
  records.swap(devList_);
  records.clear();
}

void DevicePoller::StopRuns() {
  autoFlash_ = false;
  for (RunSlot& slot : runs_) StopRun(slot);
}

void DevicePoller::StopRun(RunSlot& slot) {
  slot.StopAsked = true;
  if (slot.Run != nullptr) slot.Run->RequestStop();
}

bool DevicePoller::Reidentify(const Tracker& dev) {
  if (closing_ || Flashing(dev)) return false;
  std::unique_ptr<DevEntry> record = devList_.Take(ListedRecord(dev));
  if (record == nullptr) return false;
  retries_.Forget(record.get());
  frontEnd_.DeviceForgotten(Tracker(*record));
  record.reset();
  DeviceListChanged();
  return true;
}

DevicePoller::RunSlot* DevicePoller::SlotOf(const DevEntry* dev) {
  const auto it =
      std::find_if(runs_.begin(), runs_.end(), [dev](const RunSlot& s) { return s.Device == dev; });
  return it == runs_.end() ? nullptr : &*it;
}

bool DevicePoller::Flashing(const Tracker& dev) const {
  return std::any_of(runs_.begin(), runs_.end(),
                     [&](const RunSlot& s) { return dev.Id() == s.Device; });
}

bool DevicePoller::FlashingGoneDevice(const Tracker& dev) const {
  return std::any_of(runs_.begin(), runs_.end(),
                     [&](const RunSlot& s) { return dev.Id() == s.Device && s.DeviceGone; });
}

bool DevicePoller::ScanPending() const {
  return devTimer_->isActive();
}

int DevicePoller::ScanPendingMs() const {
  return devTimer_->remainingTime();
}

bool DevicePoller::Busy() const {
  return !scans_.empty() || !runs_.empty() || devTimer_->isActive();
}

void DevicePoller::CheckIdle() {
  if (!closing_ && !Busy()) emit Idle();
}
