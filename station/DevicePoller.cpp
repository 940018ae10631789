// The station: scans started by the timer, their outcome brought into the device list, flashing
// runs started and ended, and the shutdown order. Workers reach this thread only through the
// event queue; everything here runs on the poller's thread.
#include "DevicePoller.h"

#include <QByteArrayView>
#include <QMetaObject>
#include <QStringDecoder>
#include <QTimer>
#include <algorithm>
#include <exception>

#include "protocol/DeviceScan.h"
#include "protocol/FlashRun.h"
#include "usb/DevChannel.h"

namespace {

// What a device sent, in its code page, as the front ends' UTF-8.
std::string DeviceTextToUtf8(const std::string& bytes) {
  QStringDecoder decoder("windows-1251");
  const QString text = decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  return text.toStdString();
}

}  // namespace

DevicePoller::DevicePoller(PollerFrontEnd& frontEnd, QObject* parent)
    : QObject(parent),
      frontEnd_(frontEnd),
      // A worker's push that finds no drain asked for schedules one here. A queued call by
      // name: Qt's event carries no data of ours (a functor would be made on the worker and
      // freed here through Qt's own lock, which a race detector cannot see); the events
      // themselves pass under the queue's lock.
      queue_([this] { QMetaObject::invokeMethod(this, "Drain", Qt::QueuedConnection); }) {
  devTimer_ = new QTimer(this);
  devTimer_->setSingleShot(true);
  devTimer_->setInterval(kDevTimerIntervalMs);
  connect(devTimer_, &QTimer::timeout, this, &DevicePoller::ScanTimerFired);
  devTimer_->start();
}

DevicePoller::~DevicePoller() {
  Shutdown();
}

const DriverLibs& DevicePoller::LoadDrivers(const DriverOptions& options) {
  drivers_ = LoadMissingDrivers(options);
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

void DevicePoller::StartScan() {
  if (scan_ != nullptr || closing_) return;
  std::vector<KnownDevice> known = KnownDevicesOf(devList_);
  for (KnownDevice& device : known) {
    const RunSlot* slot = SlotOf(device.Record);
    if (slot != nullptr && slot->Run != nullptr) device.Run = slot->Run->StopSource();
  }
  scan_ = std::make_unique<DeviceScan>(std::move(known), queue_);
  scan_->SetIsolateFailures(isolateScanFailures_);
  scan_->Start();
}

void DevicePoller::Drain() {
  std::vector<EngineEvent> batch = queue_.TakeAll();
  for (size_t i = 0; i < batch.size() && !closing_; ++i) {
    EngineEvent& event = batch[i];
    if (auto* line = std::get_if<LineEvent>(&event)) {
      if (!line->DeviceText.empty()) line->Text += DeviceTextToUtf8(line->DeviceText);
      frontEnd_.LogDevText(line->Kind, line->Serial, line->Text);
    } else if (const auto* progress = std::get_if<ProgressEvent>(&event)) {
      // Each value once already (a run emits only changes): ztflash reports every one.
      const auto slot = std::find_if(runs_.begin(), runs_.end(), [&](const RunSlot& s) {
        return s.Run.get() == progress->Run;
      });
      if (slot != runs_.end()) frontEnd_.FlashProgress(*slot->Device, progress->Percent);
    } else if (const auto* ended = std::get_if<RunEndedEvent>(&event)) {
      RunEnded(ended->Run, ended->Result);
    } else if (const auto* compared = std::get_if<ScanComparedEvent>(&event)) {
      DevicesGone(*compared);
    } else if (auto* scanEnded = std::get_if<ScanEndedEvent>(&event)) {
      ScanEnded(*scanEnded);
    }
  }
}

void DevicePoller::DevicesGone(const ScanComparedEvent& event) {
  for (const DevEntry* gone : event.Gone) {
    // Only a record still in the list: one that left it since the scan began is no more.
    const auto it = std::find(devList_.begin(), devList_.end(), gone);
    if (it == devList_.end()) continue;
    (*it)->Disconnected = true;
    // The scan stopped the runs it knew of; this one may have begun since.
    if (RunSlot* slot = SlotOf(*it)) StopRun(*slot);
  }
}

void DevicePoller::ScanEnded(ScanEndedEvent& event) {
  scan_->Join();  // its last event: the thread only returns
  if (event.ErrorCode != 0) {
    scan_.reset();
    // The records it found go with the event.
    frontEnd_.ScanFailed({event.ErrorCode, event.LastAnswer, event.Elapsed});
    CheckIdle();
    return;
  }

  DevList gone;
  std::vector<DevEntry*> leaving;
  for (DevEntry* dev : devList_) {
    if (dev->Disconnected && !Flashing(dev)) leaving.push_back(dev);
  }
  for (DevEntry* dev : leaving) gone.push_back(devList_.Take(dev));
  const std::vector<DevEntry*> added(event.Found.begin(), event.Found.end());
  devList_.Append(std::move(event.Found));
  RemoveGone(gone);

  deferRuns_ = true;
  for (DevEntry* dev : added) {
    frontEnd_.DeviceAdded(*dev);
    if (closing_) break;
    if (autoFlash_ && dev->BootMode && (!filter_ || filter_(*dev))) StartFlash(dev);
  }
  deferRuns_ = false;
  std::vector<DevEntry*> starting;
  starting.swap(deferredRuns_);
  if (closing_) return;
  for (const UnidentifiedDevice& device : event.Unidentified) {
    frontEnd_.DeviceNotIdentified(device);
    if (closing_) return;
  }
  scan_.reset();
  if (event.FtdiListGivenUp) frontEnd_.FtdiListGivenUp();
  frontEnd_.ScanEnded();
  // Once everything the scan brought is said, as a run's own first step would come.
  for (DevEntry* dev : starting) BeginRun(dev);
  CheckIdle();
}

bool DevicePoller::StartFlash(DevEntry* dev) {
  if (Flashing(dev)) {
    frontEnd_.FlashAlreadyRunning(*dev);
    return false;
  }
  if (closing_) return false;
  runs_.push_back(RunSlot{dev, nullptr, false});
  frontEnd_.FlashStarted(*dev);
  // The run's first step: the image's load, whose lines follow the run's start. A scan's devices
  // are all taken in first, and their runs begin in order once the scan's lines are written.
  if (deferRuns_) {
    deferredRuns_.push_back(dev);
  } else {
    BeginRun(dev);
  }
  return true;
}

void DevicePoller::BeginRun(DevEntry* dev) {
  RunSlot* slot = SlotOf(dev);
  if (closing_ || slot == nullptr || slot->Run != nullptr) return;
  auto image = std::make_shared<FlashImage>();
  try {
    image->Loaded = frontEnd_.LoadFirmware(image->Blocks, image->Version);
  } catch (const std::exception&) {
    // An image body over the block limit: a failed load, never an exception out of the run.
    image->Loaded = false;
    frontEnd_.LogDevText(lkError, dev->Serial, "Ошибка загрузки прошивки");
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
  DevEntry* dev = it->Device;
  it->Run->Join();  // its last event: the thread only returns
  frontEnd_.FlashEnded(*dev, result);
  if (closing_) return;
  runs_.erase(std::find_if(runs_.begin(), runs_.end(),
                           [run](const RunSlot& s) { return s.Run.get() == run; }));
  frontEnd_.FlashReleased(*dev);
  if (closing_) return;

  if (dev->Disconnected) {
    // This very record: another one may carry the same serial number (-1 for every serial
    // that is not a number, or one device listed by both libraries).
    DevList gone;
    if (std::unique_ptr<DevEntry> record = devList_.Take(dev)) gone.push_back(std::move(record));
    RemoveGone(gone);
  }
  CheckIdle();
}

void DevicePoller::RemoveGone(DevList& gone) {
  while (!gone.empty()) {
    std::unique_ptr<DevEntry> dev = gone.Take(gone[0]);
    frontEnd_.DeviceGone(*dev);
  }
}

void DevicePoller::Shutdown() {
  if (closing_) return;
  closing_ = true;
  devTimer_->stop();
  // From here on a worker's event is dropped and no worker waits for room, so waiting for the
  // workers here cannot deadlock: a log line is lost, nothing else.
  queue_.Close();

  // The scan first: it may still ask runs to stop, but it starts none.
  if (scan_ != nullptr) {
    // It stops between devices and between query attempts instead of identifying every device.
    scan_->RequestStop();
    scan_->Join();
    scan_.reset();  // its found records went with its dropped event
  }

  std::vector<RunSlot> runs;
  runs.swap(runs_);
  for (RunSlot& slot : runs) {
    if (slot.Run != nullptr) slot.Run->RequestStop();
  }
  for (RunSlot& slot : runs) {
    if (slot.Run != nullptr) slot.Run->Join();
  }
  runs.clear();

  DevList records;
  records.swap(devList_);
  for (DevEntry* dev : records) DevClose(*dev);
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

bool DevicePoller::Reidentify(DevEntry* dev) {
  if (closing_ || Flashing(dev)) return false;
  std::unique_ptr<DevEntry> record = devList_.Take(dev);
  if (record == nullptr) return false;
  frontEnd_.DeviceForgotten(*record);
  record.reset();
  DeviceListChanged();
  return true;
}

DevicePoller::RunSlot* DevicePoller::SlotOf(const DevEntry* dev) {
  const auto it =
      std::find_if(runs_.begin(), runs_.end(), [dev](const RunSlot& s) { return s.Device == dev; });
  return it == runs_.end() ? nullptr : &*it;
}

bool DevicePoller::Flashing(const DevEntry* dev) const {
  return std::any_of(runs_.begin(), runs_.end(),
                     [dev](const RunSlot& s) { return s.Device == dev; });
}

bool DevicePoller::ScanPending() const {
  return devTimer_->isActive();
}

int DevicePoller::ScanPendingMs() const {
  return devTimer_->remainingTime();
}

bool DevicePoller::Busy() const {
  return scan_ != nullptr || !runs_.empty() || devTimer_->isActive();
}

void DevicePoller::CheckIdle() {
  if (!closing_ && !Busy()) emit Idle();
}
