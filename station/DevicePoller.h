// The device poller: the scan-and-flash station behind a front end. It owns the device list, the
// one-shot scan timer, the scan and the runs, and the queue that brings their events to its
// thread; it takes devices that a scan found into the list, removes the ones that are gone,
// starts and ends flashing runs, and shuts everything down in order. It also scans by itself
// (station/IdentifyRetries.h): to try again a device that could not be identified, and to probe
// a record whose device may have left the bus and come back between two readings of the lists. It
// tells its front end what happened (station/PollerFrontEnd.h) and shows nothing itself. Qt Core
// only; lives on the main thread, and no worker shares anything of it but the queue.
#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "IdentifyRetries.h"
#include "PollerFrontEnd.h"
#include "Tracker.h"
#include "protocol/EventQueue.h"
#include "usb/DevList.h"
#include "usb/DriverLibs.h"

class QTimer;
class DeviceChangeSource;
class DeviceScan;
class FlashRun;
namespace platform {
class PowerInhibitor;
}

constexpr int kDevTimerIntervalMs = 100;
// While the system's notifications are the device-change source, the device lists are read
// this often as well: a notification that came early, was lost or never came costs this long.
// ZTLOADER_HOTPLUG_BACKSTOP=off leaves them to the notifications alone (tests that prove a path
// by the notifications).
constexpr int kDeviceListBackstopMs = 3000;
// What the machine is told while flashes keep it awake (logind's list of inhibitors, Windows'
// shutdown screen).
constexpr char kKeepAwakeReason[] = "Идёт прошивка приборов";

class DevicePoller : public QObject {
  Q_OBJECT
 public:
  // Starts the scan timer: the first scan follows 100 ms after the event loop runs (and lists
  // nothing before Start has loaded the driver libraries).
  explicit DevicePoller(PollerFrontEnd& frontEnd, QObject* parent = nullptr);
  // Runs Shutdown().
  ~DevicePoller() override;

  // Whether the station's device-change source runs: a front end that watches for trackers
  // being plugged in and pulled out (the window, ztflash --count and --watch), or one that
  // looks once.
  enum class Hotplug { Ignored, Watched };

  // ---- set-up
  // The station's start, in its one order: the driver libraries loaded as `options` say (the
  // front end has read them from the settings file, station/DriverSettings.h), then, when
  // watched, the device-change source (station/DeviceChangeSource.h) started over those
  // libraries, then a scan 100 ms later. From then on the source tells the poller of devices
  // plugged in and pulled out, and a scan follows each change; the poller decides how often the
  // device lists back the system's notifications up (kDeviceListBackstopMs). The poller owns the
  // libraries: its scans, its source and its records use them. Once; a later call changes
  // nothing. What was loaded.
  const DriverLibs& Start(const DriverOptions& options, Hotplug hotplug);
  const DriverLibs& Drivers() const { return drivers_; }
  // Bootloader-mode devices are flashed as soon as they are taken in (where the filter agrees).
  void SetAutoFlash(bool on) { autoFlash_ = on; }
  bool AutoFlash() const { return autoFlash_; }
  // Automatic flashing only for the trackers it accepts; unset: every tracker.
  void SetFlashFilter(std::function<bool(const Tracker&)> filter) { filter_ = std::move(filter); }
  // START_APP after a good flash, as the option stands when a run closes.
  void SetStartApp(bool on) { startApp_.store(on); }
  // The source, for those who show what it is and whether it started; null when Start did not
  // start it, and after Shutdown.
  const DeviceChangeSource* DeviceChanges() const { return changes_; }

  // ---- operation
  void DeviceListChanged();  // a device-change notification: the timer counts its 100 ms anew
  // Nothing after Shutdown. While a scan takes its lists, the change is kept, and a scan
  // follows once those lists are taken; a scan whose lists are taken may still be identifying
  // its devices, and the next one counts them as known.
  void StartScan();
  void CancelPendingScan();  // the timer stops: no scan follows until the next notification
  // Starts a run for a tracker of the list; false when none was started (already flashing, no
  // longer in the list, or the poller closes). The image is loaded (with its log lines) once the
  // caller's event has been handled, then the run's thread starts.
  bool StartFlash(const Tracker& dev);
  // The scan stopped and waited for, every run asked to stop and waited for (each closes its
  // device by its end), the queue closed (events not yet handled are dropped), records destroyed.
  // Every run that had not ended is told with FlashEnded, its result as the stop left it, before
  // its record goes. Blocks until every worker has ended; once only.
  void Shutdown();
  // Every run going on is asked to stop between sectors (it closes with FINISH_FAIL and ends
  // through FlashEnded as any run does) and automatic flashing stops; scans and events go on.
  void StopRuns();
  // A tracker of the list that no run holds leaves it (DeviceForgotten, not DeviceGone), and a
  // scan follows, so the device behind it is identified anew (a tracker restarted into its
  // bootloader without leaving the bus). False when it is not in the list, flashing, or the
  // poller closes.
  bool Reidentify(const Tracker& dev);
  bool Closing() const { return closing_; }

  // ---- state, for the front ends to show
  // The trackers of the list, in order of arrival.
  std::vector<Tracker> Devices() const;
  bool Flashing(const Tracker& dev) const;
  // The tracker's run goes on, and a scan since its start found its device gone: it leaves the
  // list when the run ends, unless a scan lists the device again first.
  bool FlashingGoneDevice(const Tracker& dev) const;
  // A scan lists, or identifies the devices it found.
  bool Scanning() const { return !scans_.empty(); }
  // The new devices that the running scan is identifying still, in the order it listed them.
  const std::vector<DeviceKey>& Identifying() const { return identifying_; }
  // The scan timer runs: a scan follows when it fires.
  bool ScanPending() const;
  // Milliseconds until the timer fires; -1 when it does not run.
  int ScanPendingMs() const;
  // A scan or a run is going on, or the timer is about to start one.
  bool Busy() const;
  // A run lost its device (a write failed in the library) and the lists have not yet said
  // whether the device is gone or back: its record is still to be probed.
  bool CheckingLostDevices() const { return retries_.CheckingLost(); }

 signals:
  // Neither a scan nor a run is going on, and the scan timer is not pending.
  void Idle();
  // A worker's event waits in the queue (emitted on the worker's thread; Drain runs on this
  // object's).
  void DrainWanted();

 private:
  // A run from StartFlash on: its record, and its run once the image is loaded.
  struct RunSlot {
    const DevEntry* Device = nullptr;
    std::unique_ptr<FlashRun> Run;
    bool StopAsked = false;  // asked before the run existed
    // A scan found the device gone: the record leaves the list when the run has ended, unless a
    // later scan lists the device again first.
    bool DeviceGone = false;
  };

  void WatchDeviceChanges();
  void ScanTimerFired();
  // The record of the list that the tracker names; null when it is not in the list.
  const DevEntry* ListedRecord(const Tracker& dev) const;
  bool StartRun(const DevEntry* dev);  // StartFlash, for a record of the list
  void BeginRun(const DevEntry* dev);  // loads the image and starts the run's thread
  void Drain();                        // handles every queued event, in order
  void ScanEnded(const ScanEndedEvent& event);
  void ScanCompared(const ScanComparedEvent& event);
  void NotIdentified(UnidentifiedDevice& failed);
  void Probed(DeviceProbedEvent& probed);
  void NoteHeldFtdiDevices(const ScanComparedEvent& event);
  // The retry timer runs for the next retry or probe that is due, while no scan runs.
  void ArmRetryTimer();
  void TakeIn(std::unique_ptr<DevEntry> dev);
  void Identified(const DeviceKey& key);  // no longer in Identifying()
  void RunEnded(const FlashRun* run, const RunResult& result);
  void StopRun(RunSlot& slot);
  RunSlot* SlotOf(const DevEntry* dev);
  void RemoveGone(DevList& gone);  // tells the front end, then destroys the records
  void CheckIdle();
  // The machine is kept awake exactly while a run is going on.
  void UpdateKeepAwake();
  void SessionEnding();  // the system's word, on this thread

  PollerFrontEnd& frontEnd_;
  // Before the workers that push into it: destroyed after them.
  EventQueue queue_;
  // Before the records and workers that use their tables: destroyed after them.
  DriverLibs drivers_;
  bool started_ = false;
  DevList devList_;  // owning, in order of arrival
  QTimer* devTimer_ = nullptr;
  QTimer* retryTimer_ = nullptr;  // a scan of its own for a retry or a probe that is due
  IdentifyRetries retries_;
  // Records a scan was asked to probe, by scan, until its comparison says which it probes.
  std::vector<std::pair<const DeviceScan*, std::vector<const DevEntry*>>> probesAsked_;
  std::vector<uint32_t> ftdiHeld_;  // where the FTDI devices held elsewhere were last listed
  std::vector<std::unique_ptr<DeviceScan>> scans_;  // listing or identifying
  const DeviceScan* listing_ = nullptr;             // the one scan that takes its lists now
  bool changedWhileListing_ = false;
  std::vector<RunSlot> runs_;  // started and not yet ended
  std::vector<DeviceKey> identifying_;
  DeviceChangeSource* changes_ = nullptr;
  std::unique_ptr<platform::PowerInhibitor> keepAwake_;  // from the first run on
  bool keepingAwake_ = false;
  bool keepAwakeTried_ = false;
  std::function<bool(const Tracker&)> filter_;
  std::atomic<bool> startApp_{false};  // read by the runs
  bool autoFlash_ = false;
  bool closing_ = false;
};
