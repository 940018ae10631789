// What the engine's workers (flash runs, device scans) tell a front end. A worker emits events
// into a sink and never waits for a front end; the front end's queue (EventQueue.h) carries them
// to its own thread.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "firmware/FirmwareVersion.h"
#include "usb/DevList.h"
#include "usb/LogKind.h"

class TFlashRun;

// A log line of a device (`Serial`; 0: none). `Text` is UTF-8; `DeviceText`, shown right after
// it, is what a device sent, in its own Windows-1251 bytes: the front end converts it.
struct TLineEvent {
  TLogKind Kind = lkNormal;
  int32_t Serial = 0;
  std::string Text;
  std::string DeviceText;
};

// The end of one flashing run.
struct TRunResult {
  int32_t ResultCode = 0;    // TWriteResult: 0 success
  int32_t LastResponse = 0;  // status of the device's last acknowledgement
  int32_t Elapsed = 0;       // milliseconds of the run
  int32_t DoneParts = 0;     // 512-byte parts written (or skipped as empty, or protected)
  int32_t TotalParts = 0;
  TFirmwareVersion ImageVersion;  // the image the run wrote
  int32_t WrittenParts = 0;       // parts the device acknowledged as written
  int32_t ProtectedParts = 0;     // parts the device refused as protected (counted as done)
};

// A run's progress bar, 0..100; a run emits each value once.
struct TProgressEvent {
  const TFlashRun* Run = nullptr;
  int Percent = 0;
};

// A run's last event: after it the run touches nothing, and its thread only returns.
struct TRunEndedEvent {
  const TFlashRun* Run = nullptr;
  TRunResult Result;
};

// A scan has compared the devices listed with the known ones: the known records in `Gone` were
// not listed by their library. Comes before the new devices are identified, so that their runs
// are stopped at once.
struct TScanComparedEvent {
  std::vector<const TDevEntry*> Gone;
};

// A device that a scan could not open or identify, when the scan isolates such devices.
struct TUnidentifiedDevice {
  std::string SerialText;  // as the library listed it
  int32_t Serial = 0;      // its number, for the log prefix
  TDriverKind Driver = dkFtdi;
  int32_t ErrorCode = 0;  // 7: not opened; 8: answered neither its bootloader nor its application
};

// A scan's last event.
struct TScanEndedEvent {
  int32_t ErrorCode = 0;   // 7: a new device could not be opened; 8: it answered nothing
  int32_t LastAnswer = 0;  // the last status a device answered
  int32_t Elapsed = 0;     // milliseconds of the scan
  // The FTDI library listed an entry it could not read through every attempt, and the scan went
  // on without its devices.
  bool FtdiListGivenUp = false;
  TDevList Found;  // the new devices, identified; the receiver owns them
  // A scan that isolates failures: the new devices it could not open or identify, left out of
  // Found (ErrorCode stays 0 for them).
  std::vector<TUnidentifiedDevice> Unidentified;
};

using TEngineEvent =
    std::variant<TLineEvent, TProgressEvent, TRunEndedEvent, TScanComparedEvent, TScanEndedEvent>;

// Where a worker emits its events. Emit may be called from any thread.
class TEventSink {
 public:
  virtual void Emit(TEngineEvent event) = 0;

 protected:
  ~TEventSink() = default;
};
