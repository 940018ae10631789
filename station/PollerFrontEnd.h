// What the device poller tells its front end (the window, ztflash) and asks of it. Every call
// comes on the poller's thread (the main thread): the workers' events are drained there. This is
// all a front end sees of devices: the trackers of the poller's list (station/Tracker.h: identity
// fixed, what their identification read, read-only), the log lines it makes of them
// (station/EventLine.h, their kind included), and what the driver libraries' load gave.
#pragma once

#include <cstdint>
#include <string>

#include "firmware/FirmwareBlock.h"
#include "firmware/FirmwareVersion.h"
#include "protocol/EngineEvents.h"
#include "station/EventLine.h"
#include "station/Tracker.h"
#include "usb/DriverKind.h"
#include "usb/ScanComparison.h"

class PollerFrontEnd {
 public:
  virtual ~PollerFrontEnd() = default;

  // ---- what the workers need
  // A log line that a worker made. A front end that keeps no lines drops it.
  virtual void LogLine(const EventLine& line) = 0;
  // Loads the image for one run, with the load's own log lines, just before the run starts (the
  // window and ztflash through station/RunImage.h). An exception is a failed load.
  virtual bool LoadFirmware(FirmwareBlockList& blocks, FirmwareVersion& version) = 0;

  // ---- what happened
  // Taken into the device list, identified, as soon as its identification has ended (the scan's
  // other devices may still be answering). An application-mode tracker that accepted the restart
  // into its bootloader has !BootMode && NeedReconnect.
  virtual void DeviceAdded(const Tracker&) {}
  // Out of the device list; the tracker is no more right after this call.
  virtual void DeviceGone(const Tracker&) {}
  // Out of the device list to be identified anew (Reidentify), or in place of its device identified
  // anew (a probe found its bootloader answering), not gone: nothing to say, and the tracker is no
  // more right after this call.
  virtual void DeviceForgotten(const Tracker&) {}
  // A device a scan could not open or identify, left out of the device list (the poller tries it
  // again by itself, and so does any scan when it is due); the others are taken in as if it were
  // not there. Its identification's lines came before, unless the failure is Repeated: the same
  // as its last one, said then.
  virtual void DeviceNotIdentified(const UnidentifiedDevice&) {}
  // A scan went on without the FTDI library's devices: an entry stayed unreadable through every
  // attempt (it is still being set up, or this user may not open it). Comes when the scan has
  // taken its lists.
  virtual void FtdiListGivenUp() {}
  // A scan listed an FTDI device that another program holds open: skipped, the others are taken
  // in as ever. Once for each such device while it stays held.
  virtual void FtdiDeviceHeld() {}
  // A list call of that library failed: its devices were not looked for by this scan (the
  // "Ошибка в драйвере" line has been logged).
  virtual void DeviceListFailed(DriverKind) {}
  // Every device a scan's complete lists held (a device the lists no longer hold is away), when
  // the scan has taken its lists.
  virtual void DevicesListed(const std::vector<DeviceKey>& /*listed*/) {}
  // After every change of one scan: its devices are identified, or could not be. Scans may
  // overlap (one lists while an earlier one still identifies), and each ends with this call.
  virtual void ScanEnded() {}
  virtual void FlashStarted(const Tracker&) {}
  virtual void FlashAlreadyRunning(const Tracker&) {}
  // A run's progress bar, 0..100; each value differs from the one before.
  virtual void FlashProgress(const Tracker&, int /*percent*/) {}
  // The run of a tracker still in the device list has ended; it counts as flashing until this
  // call has returned.
  virtual void FlashEnded(const Tracker&, const RunResult&) {}
  // The run's tracker may flash again.
  virtual void FlashReleased(const Tracker&) {}

  // ---- what the system could not give, or tells (the reasons in English)
  // The system's device-change notifications could not start, or stopped: the device lists are
  // watched instead. Once a poller.
  virtual void DeviceNotificationsFailed(const std::string& /*reason*/) {}
  // The machine cannot be kept awake while flashes run (no system bus, no logind); flashing goes
  // on. Once a poller, at the first flash.
  virtual void KeepAwakeUnavailable(const std::string& /*reason*/) {}
  // The session or the machine is ending: every run has been asked to stop between sectors
  // (their ends come as usual) and automatic flashing has stopped.
  virtual void SessionEnding() {}
};
