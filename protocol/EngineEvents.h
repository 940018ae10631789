// What the engine's workers (flash runs, device scans) tell a front end. A worker emits events
// into a sink and never waits for a front end; the front end's queue (EventQueue.h) carries them
// to its own thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "firmware/FirmwareVersion.h"
#include "usb/DevList.h"
#include "usb/LogKind.h"
#include "usb/ScanComparison.h"

class FlashRun;

// A log line of a device: `Serial` is its serial text as its library listed it (empty: the line
// concerns no device). `Text` is UTF-8; `DeviceText`, shown right after it, is what a device
// sent, in its own Windows-1251 bytes: the front end converts it. `Time` is when the worker
// made the line, so that a front end that writes it later still stamps it with its own moment.
struct LineEvent {
  LogKind Kind = lkNormal;
  std::string Serial;
  std::string Text;
  std::string DeviceText;
  std::chrono::system_clock::time_point Time = std::chrono::system_clock::now();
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
  int32_t FirstSector = -1;      // the sectors the image covers on the device's map; -1: none
  int32_t LastSector = -1;
  // A write to the open device failed in its library: the device most likely left the bus, and
  // may be back before the lists are read again.
  bool DeviceLost = false;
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

class DeviceScan;

// A scan has taken the lists and compared the devices listed with the known ones: the known
// records in `Gone` were not listed by their library, those in `StillHere` were listed again,
// and `New` are the devices it identifies now (each then comes as DeviceIdentifiedEvent or
// UnidentifiedDevice). `Listed` is every device its complete lists held. Comes before the new
// devices are identified, so that the runs of gone devices are stopped at once; from here on
// another scan may list, with the devices this one identifies as known.
struct ScanComparedEvent {
  const DeviceScan* Scan = nullptr;
  std::vector<const DevEntry*> Gone;  // null for a device that was known as being identified
  std::vector<const DevEntry*> StillHere;
  std::vector<DeviceKey> New;
  std::vector<DeviceKey> Listed;
  // The FTDI library listed an entry it could not read through every attempt, and the scan went
  // on without its devices.
  bool FtdiListGivenUp = false;
  // Whose lists were complete: a library whose list failed or was given up says nothing of its
  // devices.
  ListedLibraries Complete;
  std::vector<DriverKind> ListsFailed;  // a list call of these libraries failed
  // FTDI devices that another program holds, by where they are plugged in (skipped, not waited
  // for).
  std::vector<uint32_t> FtdiHeldElsewhere;
  // Known records listed again that the scan asks whether their bootloader answers now (each
  // then comes as DeviceProbedEvent).
  std::vector<const DevEntry*> Probing;
};

// A new device of a scan, identified: sent as soon as its own identification has ended, while
// the scan's other devices may still be answering. The receiver owns the record.
struct DeviceIdentifiedEvent {
  std::unique_ptr<DevEntry> Device;
};

// A new device that a scan could not open or identify. It is not taken in; the next scan finds
// it new and tries it again. Sent as soon as its own identification has ended.
struct UnidentifiedDevice {
  std::string SerialText;  // as the library listed it
  DriverKind Driver = dkFtdi;
  int32_t ErrorCode = 0;   // 7: not opened; 8: answered neither its bootloader nor its application
  int32_t LastAnswer = 0;  // the last status it answered
  int32_t Elapsed = 0;     // milliseconds from the scan's start to this failure
  // The lines its identification made, in order, held back with it: whoever receives it says
  // them, or leaves them out with a failure it said already.
  std::vector<LineEvent> Lines;
  // Set by the station: the same failure as the device's last one (code and lines), said then.
  bool Repeated = false;
};

// A known record whose device was asked again whether its bootloader answers (it was told to
// restart into it, or its run lost the device, and the lists show it still): `Device` is the
// device identified anew when its bootloader answered, null when not (nothing was said).
struct DeviceProbedEvent {
  const DevEntry* Record = nullptr;
  std::unique_ptr<DevEntry> Device;
};

// A scan's last event: every new device has been sent before it, identified or not.
struct ScanEndedEvent {
  const DeviceScan* Scan = nullptr;
  int32_t Elapsed = 0;  // milliseconds of the scan
};

using EngineEvent =
    std::variant<LineEvent, ProgressEvent, RunEndedEvent, ScanComparedEvent, DeviceIdentifiedEvent,
                 UnidentifiedDevice, DeviceProbedEvent, ScanEndedEvent>;

// Where a worker emits its events. Emit may be called from any thread.
class EventSink {
 public:
  virtual void Emit(EngineEvent event) = 0;

 protected:
  ~EventSink() = default;
};
