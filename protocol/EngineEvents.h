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

class FlashRun;

// A log line of a device (`Serial`; 0: none). `Text` is UTF-8; `DeviceText`, shown right after
// it, is what a device sent, in its own Windows-1251 bytes: the front end converts it.
struct LineEvent {
  LogKind Kind = lkNormal;
  int32_t Serial = 0;
  std::string Text;
  std::string DeviceText;
};

// The end of one flashing run.
struct RunResult {
  int32_t ResultCode = 0;    // WriteResult: 0 success
  int32_t LastResponse = 0;  // status of the device's last acknowledgement
  int32_t Elapsed = 0;       // milliseconds of the run
  int32_t DoneParts = 0;     // 512-byte parts written (or skipped as empty, or protected)
  int32_t TotalParts = 0;
  FirmwareVersion ImageVersion;  // the image the run wrote
  int32_t WrittenParts = 0;      // parts the device acknowledged as written
  int32_t ProtectedParts = 0;    // parts the device refused as protected (counted as done)
};

// A run's progress bar, 0..100; a run emits each value once.
struct ProgressEvent {
  const FlashRun* Run = nullptr;
  int Percent = 0;
};

// A run's last event: after it the run touches nothing, and its thread only returns.
struct RunEndedEvent {
  const FlashRun* Run = nullptr;
  RunResult Result;
};

// A scan has compared the devices listed with the known ones: the known records in `Gone` were
// not listed by their library. Comes before the new devices are identified, so that their runs
// are stopped at once.
struct ScanComparedEvent {
  std::vector<const DevEntry*> Gone;
};

// A device that a scan could not open or identify, when the scan isolates such devices.
struct UnidentifiedDevice {
  std::string SerialText;  // as the library listed it
  int32_t Serial = 0;      // its number, for the log prefix
  DriverKind Driver = dkFtdi;
  int32_t ErrorCode = 0;  // 7: not opened; 8: answered neither its bootloader nor its application
};

// A scan's last event.
struct ScanEndedEvent {
  int32_t ErrorCode = 0;   // 7: a new device could not be opened; 8: it answered nothing
  int32_t LastAnswer = 0;  // the last status a device answered
  int32_t Elapsed = 0;     // milliseconds of the scan
  // The FTDI library listed an entry it could not read through every attempt, and the scan went
  // on without its devices.
  bool FtdiListGivenUp = false;
  DevList Found;  // the new devices, identified; the receiver owns them
  // A scan that isolates failures: the new devices it could not open or identify, left out of
  // Found (ErrorCode stays 0 for them).
  std::vector<UnidentifiedDevice> Unidentified;
};

using EngineEvent =
    std::variant<LineEvent, ProgressEvent, RunEndedEvent, ScanComparedEvent, ScanEndedEvent>;

// Where a worker emits its events. Emit may be called from any thread.
class EventSink {
 public:
  virtual void Emit(EngineEvent event) = 0;

 protected:
  ~EventSink() = default;
};
