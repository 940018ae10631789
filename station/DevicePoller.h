// The device poller: the scan-and-flash station behind a front end. It owns the device list,
// its lock, the one-shot DevTimer and the scan thread; it takes devices that a scan found into
// DevList, removes the ones that are gone, starts and ends flashing runs, and shuts everything
// down in order. It tells its front end what happened (station/PollerFrontEnd.h) and shows
// nothing itself. Qt Core only; lives on the main thread.
#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "PollerFrontEnd.h"
#include "usb/DevList.h"
#include "usb/DriverLibs.h"
#include "usb/WorkerHost.h"

class QTimer;
class TReadVersion;
class TWriteThread;

constexpr int kDevTimerIntervalMs = 100;

class TDevicePoller : public QObject, public IWorkerHost {
  Q_OBJECT
 public:
  // Starts DevTimer: the first scan follows 100 ms after the event loop runs.
  explicit TDevicePoller(IPollerFrontEnd& frontEnd, QObject* parent = nullptr);
  // Runs Shutdown().
  ~TDevicePoller() override;

  // ---- set-up
  // Loads the driver libraries the process has not installed yet and installs them; what is
  // installed afterwards.
  const TDriverLibs& LoadDrivers(const TDriverOptions& options = {});
  const TDriverLibs& Drivers() const { return drivers_; }
  // Bootloader-mode devices are flashed as soon as they are taken in (where the filter agrees).
  void SetAutoFlash(bool on) { autoFlash_ = on; }
  bool AutoFlash() const { return autoFlash_; }
  // Automatic flashing only for the records it accepts; unset: every record.
  void SetFlashFilter(std::function<bool(const TDevEntry&)> filter) { filter_ = std::move(filter); }
  // START_APP after a good flash. Any thread, any time.
  void SetStartApp(bool on) { startApp_.store(on); }
  // Whether the front end keeps the flashing threads' lines (a window's pane, a log file); on
  // until it is told otherwise. Any thread, any time.
  void SetKeepFlashLines(bool on) { keepFlashLines_.store(on); }
  // Whether the front end wants only the progress values that change (each percentage once);
  // off until it is told otherwise. Any thread, any time.
  void SetProgressChangesOnly(bool on) { progressChangesOnly_.store(on); }

  // ---- operation
  void WMDeviceChange();  // a device-change notification: DevTimer counts its 100 ms anew
  void DevTimerTimer();
  void StartScan();  // nothing while a scan runs or after Shutdown
  void ScanTerminated(TReadVersion* scan);
  // Starts a run for a record of DevList; false when none was started.
  bool StartFlash(TDevEntry* dev);
  void FlashTerminated(TWriteThread* thread);
  // Hand-overs released, the scan stopped and waited for, every run asked to stop and waited
  // for, devices closed, records destroyed. Blocks until every worker has ended; once only.
  void Shutdown();
  // Every run going on is asked to stop between sectors (it closes with FINISH_FAIL and ends
  // through FlashEnded as any run does) and automatic flashing stops; scans and events go on.
  void StopRuns();
  // A record of DevList that no run holds leaves it without DeviceGone, and a scan follows, so
  // the device behind it is identified anew (a tracker restarted into its bootloader without
  // leaving the bus). False when the record is not in DevList, flashing, or the poller closes.
  bool Reidentify(TDevEntry* dev);
  bool Closing() const { return closing_; }
  // A scan or a run is going on, or DevTimer is about to start one.
  bool Busy() const;

  // ---- IWorkerHost
  QObject* HostObject() override { return this; }
  void LogDevText(TLogKind kind, int32_t serial, const std::string& text) override;
  bool LoadFirmware(TFirmwareBlockList& blocks, TFirmwareVersion& version) override;
  void SetDevProgress(TDevEntry& dev, int percent) override;
  bool StartAppOption() const override { return startApp_.load(); }
  bool KeepsFlashLines() const override { return keepFlashLines_.load(); }
  bool ProgressChangesOnly() const override { return progressChangesOnly_.load(); }
  TDevList& GetDevList() override { return DevList; }
  std::mutex& GetDevListLock() override { return DevListLock; }

  TDevList DevList;        // owning, in order of arrival
  std::mutex DevListLock;  // guards DevList against the scan thread; only list changes under it
  QTimer* DevTimer = nullptr;
  TReadVersion* ScanThread = nullptr;

 signals:
  // Neither a scan nor a run is going on, and DevTimer is not pending.
  void Idle();

 private:
  void RemoveGone(TDevList& gone);  // tells the front end, then destroys the records
  void CheckIdle();

  IPollerFrontEnd& frontEnd_;
  TDriverLibs drivers_;
  std::vector<TWriteThread*> runs_;  // running flash threads, owned until their end is handled
  std::function<bool(const TDevEntry&)> filter_;
  std::atomic<bool> startApp_{false};
  std::atomic<bool> keepFlashLines_{true};
  std::atomic<bool> progressChangesOnly_{false};
  bool autoFlash_ = false;
  bool closing_ = false;
};
