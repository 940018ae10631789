// What the device poller tells its front end (the window, ztflash) and asks of it. Every call
// comes on the poller's thread (the main thread); hand-overs from worker threads are already
// moved there.
#pragma once

#include <cstdint>
#include <string>

#include "firmware/FirmwareBlock.h"
#include "firmware/FirmwareVersion.h"
#include "usb/DevEntry.h"
#include "usb/DriverLibs.h"
#include "usb/LogKind.h"

// The end of one flashing run.
struct TRunResult {
  int32_t ResultCode = 0;    // TWriteResult: 0 success
  int32_t LastResponse = 0;  // status of the device's last acknowledgement
  int32_t Elapsed = 0;       // milliseconds of the run
  int32_t DoneParts = 0;     // 512-byte parts written (or skipped as empty)
  int32_t TotalParts = 0;
  TFirmwareVersion ImageVersion;  // the image the run loaded
};

// A scan that failed: it is thrown away and nothing changes.
struct TScanFailure {
  int32_t ErrorCode = 0;  // 7: a new device could not be opened; 8: it answered nothing
  int32_t LastAnswer = 0;
  int32_t Elapsed = 0;  // milliseconds of the scan
};

class IPollerFrontEnd {
 public:
  virtual ~IPollerFrontEnd() = default;

  // ---- what the workers need
  // A log line of a device (`serial`; 0: none), UTF-8.
  virtual void LogDevText(TLogKind kind, int32_t serial, const std::string& text) = 0;
  // Loads the image for one run, with the load's own log lines. May throw
  // EFirmwareBlockTooLarge for a body over 2 MiB (the run then fails to load).
  virtual bool LoadFirmware(TFirmwareBlockList& blocks, TFirmwareVersion& version) = 0;

  // ---- what happened
  virtual void ScanFailed(const TScanFailure&) {}
  // Taken into DevList, identified. An application-mode tracker that accepted the restart into
  // its bootloader has !BootMode && NeedReconnect.
  virtual void DeviceAdded(TDevEntry&) {}
  // Out of DevList; the record is destroyed right after this call.
  virtual void DeviceGone(TDevEntry&) {}
  // A scan that did not fail went on without the FTDI library's devices: an entry stayed
  // unreadable through every attempt (another program holds the device, it is still being set
  // up, or this user may not open it). Comes before ScanEnded.
  virtual void FtdiListGivenUp() {}
  // After the changes of one scan that did not fail.
  virtual void ScanEnded() {}
  virtual void FlashStarted(TDevEntry&) {}
  virtual void FlashAlreadyRunning(TDevEntry&) {}
  virtual void FlashProgress(TDevEntry&, int /*percent*/) {}
  // The run of a record still in DevList has ended; its WriteThread is cleared afterwards.
  virtual void FlashEnded(TDevEntry&, const TRunResult&) {}
  // The run's record may flash again (its WriteThread is clear).
  virtual void FlashReleased(TDevEntry&) {}
};
