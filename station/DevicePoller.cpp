// The station: scans started by DevTimer, their outcome brought into DevList, flashing runs
// started and ended, and the shutdown order. Under DevListLock only the lists change; the front
// end hears of every change after the lock is released.
#include "DevicePoller.h"

#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>

#include "protocol/WriteProcess.h"
#include "usb/DevChannel.h"
#include "usb/ReadVersion.h"

TDevicePoller::TDevicePoller(IPollerFrontEnd& frontEnd, QObject* parent)
    : QObject(parent), frontEnd_(frontEnd) {
  DevTimer = new QTimer(this);
  DevTimer->setSingleShot(true);
  DevTimer->setInterval(kDevTimerIntervalMs);
  connect(DevTimer, &QTimer::timeout, this, &TDevicePoller::DevTimerTimer);
  DevTimer->start();
}

TDevicePoller::~TDevicePoller() {
  Shutdown();
}

const TDriverLibs& TDevicePoller::LoadDrivers(const TDriverOptions& options) {
  drivers_ = LoadMissingDrivers(options);
  return drivers_;
}

void TDevicePoller::WMDeviceChange() {
  if (closing_) return;
  // Restarting counts the 100 ms anew, so a burst of notifications gives one scan.
  DevTimer->stop();
  DevTimer->start();
}

void TDevicePoller::DevTimerTimer() {
  DevTimer->stop();
  StartScan();
  CheckIdle();
}

void TDevicePoller::StartScan() {
  if (ScanThread != nullptr || closing_) return;
  auto* scan = new TReadVersion(*this);
  ScanThread = scan;
  connect(scan, &QThread::finished, this, [this, guard = QPointer<TReadVersion>(scan)] {
    // Null when shutdown has already waited for the scan and freed it.
    if (guard.isNull()) return;
    ScanTerminated(guard.data());
    guard->deleteLater();
  });
  scan->start(QThread::NormalPriority);
}

void TDevicePoller::ScanTerminated(TReadVersion* scan) {
  if (scan->ErrorCode != 0) {
    ScanThread = nullptr;
    // The records left in FoundList go with the thread.
    frontEnd_.ScanFailed({scan->ErrorCode, scan->LastAnswer, scan->Elapsed});
    CheckIdle();
    return;
  }

  TDevList gone;
  std::vector<TDevEntry*> added;
  {
    std::lock_guard<std::mutex> lock(DevListLock);
    std::vector<TDevEntry*> leaving;
    for (TDevEntry* dev : DevList) {
      if (dev->Disconnected && dev->WriteThread.load() == nullptr) leaving.push_back(dev);
    }
    for (TDevEntry* dev : leaving) gone.push_back(DevList.Take(dev));
    added.assign(scan->FoundList.begin(), scan->FoundList.end());
    DevList.Append(std::move(scan->FoundList));
  }
  RemoveGone(gone);

  for (TDevEntry* dev : added) {
    frontEnd_.DeviceAdded(*dev);
    if (autoFlash_ && dev->BootMode && (!filter_ || filter_(*dev))) StartFlash(dev);
  }
  ScanThread = nullptr;
  if (scan->FtdiListGivenUp) frontEnd_.FtdiListGivenUp();
  frontEnd_.ScanEnded();
  CheckIdle();
}

bool TDevicePoller::StartFlash(TDevEntry* dev) {
  if (dev->WriteThread.load() != nullptr) {
    frontEnd_.FlashAlreadyRunning(*dev);
    return false;
  }
  if (closing_) return false;

  auto* thread = new TWriteThread(*this);
  thread->Device = dev;
  {
    std::lock_guard<std::mutex> lock(DevListLock);
    dev->WriteThread = thread;
  }
  runs_.push_back(thread);
  connect(thread, &QThread::finished, this, [this, guard = QPointer<TWriteThread>(thread)] {
    // Null when shutdown has already waited for the thread and freed it.
    if (guard.isNull()) return;
    FlashTerminated(guard.data());
    guard->deleteLater();
  });
  thread->start(QThread::NormalPriority);
  frontEnd_.FlashStarted(*dev);
  return true;
}

void TDevicePoller::FlashTerminated(TWriteThread* thread) {
  TDevEntry* dev = thread->Device;
  TRunResult result;
  result.ResultCode = thread->ResultCode;
  result.LastResponse = thread->LastResponse;
  result.Elapsed = thread->Elapsed;
  result.DoneParts = thread->DoneParts;
  result.TotalParts = thread->TotalParts;
  result.ImageVersion = thread->ImageVersion;
  frontEnd_.FlashEnded(*dev, result);

  {
    std::lock_guard<std::mutex> lock(DevListLock);
    dev->WriteThread = nullptr;
  }
  runs_.erase(std::remove(runs_.begin(), runs_.end(), thread), runs_.end());
  frontEnd_.FlashReleased(*dev);

  if (dev->Disconnected) {
    TDevList gone;
    {
      // This very record: another one may carry the same serial number (-1 for every serial
      // that is not a number, or one device listed by both libraries).
      std::lock_guard<std::mutex> lock(DevListLock);
      if (std::unique_ptr<TDevEntry> record = DevList.Take(dev)) gone.push_back(std::move(record));
    }
    RemoveGone(gone);
  }
  CheckIdle();
}

void TDevicePoller::RemoveGone(TDevList& gone) {
  while (!gone.empty()) {
    std::unique_ptr<TDevEntry> dev = gone.Take(gone[0]);
    frontEnd_.DeviceGone(*dev);
  }
}

void TDevicePoller::Shutdown() {
  if (closing_) return;
  closing_ = true;
  DevTimer->stop();
  // From here on hand-overs from workers return at once without running, so waiting for a
  // worker on this thread cannot deadlock: a log line is dropped, an image load fails.
  HostShutdown(*this);

  // The scan first: it may still ask runs to stop, but it starts none.
  if (ScanThread != nullptr) {
    // It stops between devices and between query attempts instead of identifying every device.
    ScanThread->requestInterruption();
    ScanThread->wait();
    delete ScanThread;  // with the records nobody took over
    ScanThread = nullptr;
  }

  std::vector<TWriteThread*> runs;
  runs.swap(runs_);
  for (TWriteThread* thread : runs) thread->RequestStop();
  for (TWriteThread* thread : runs) thread->wait();
  {
    std::lock_guard<std::mutex> lock(DevListLock);
    for (TDevEntry* dev : DevList) dev->WriteThread = nullptr;
  }
  // Their end-of-run handlers, if already queued, find the threads gone and do nothing.
  for (TWriteThread* thread : runs) delete thread;

  TDevList records;
  {
    std::lock_guard<std::mutex> lock(DevListLock);
    records.swap(DevList);
  }
  for (TDevEntry* dev : records) DevClose(*dev);
  records.clear();  // with their views, outside the lock
}

void TDevicePoller::StopRuns() {
  autoFlash_ = false;
  for (TWriteThread* thread : runs_) thread->RequestStop();
}

bool TDevicePoller::Reidentify(TDevEntry* dev) {
  if (closing_ || dev->WriteThread.load() != nullptr) return false;
  std::unique_ptr<TDevEntry> record;
  {
    std::lock_guard<std::mutex> lock(DevListLock);
    record = DevList.Take(dev);
  }
  if (record == nullptr) return false;
  record.reset();  // outside the lock, with its view
  WMDeviceChange();
  return true;
}

bool TDevicePoller::Busy() const {
  return ScanThread != nullptr || !runs_.empty() || DevTimer->isActive();
}

void TDevicePoller::CheckIdle() {
  if (!closing_ && !Busy()) emit Idle();
}

void TDevicePoller::LogDevText(TLogKind kind, int32_t serial, const std::string& text) {
  frontEnd_.LogDevText(kind, serial, text);
}

bool TDevicePoller::LoadFirmware(TFirmwareBlockList& blocks, TFirmwareVersion& version) {
  return frontEnd_.LoadFirmware(blocks, version);
}

void TDevicePoller::SetDevProgress(TDevEntry& dev, int percent) {
  frontEnd_.FlashProgress(dev, percent);
}
