// The device scan: list both libraries, compare the devices listed with the known ones, and
// identify the new devices, all at once, each on a thread of its own. It tells what it finds
// through an event sink: its lines, the comparison (at once, so that the runs of gone devices
// stop), each new device as soon as its identification has ended (identified or not), and last
// its end. A device that cannot be opened or identified is left out and named; the others are
// taken in as if it were not there. The body runs on a thread of its own (Start) or on the
// caller's (Execute).
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "EngineEvents.h"
#include "Identify.h"
#include "usb/DevList.h"
#include "usb/DriverLibs.h"
#include "usb/ScanComparison.h"

// A known device as the scan gets it: a copy, and the record only as a name for the events.
struct KnownDevice {
  const DevEntry* Record = nullptr;  // never read by the scan; null: one being identified
  DeviceKey Key;
  std::stop_source Run{std::nostopstate};  // its running flash, to stop when it is gone
  // Listed again, it is asked whether its bootloader answers now (DeviceProbedEvent): it may have
  // left the bus and come back between two readings of the lists. Only for a record, not flashing.
  bool Probe = false;
};

// The snapshot of a list of known records, without their runs.
std::vector<KnownDevice> KnownDevicesOf(const DevList& records);

class DeviceScan {
 public:
  // Lists through the tables of `drivers` (a kind without one is not listed) and keeps them alive
  // while it runs. `sink` must outlive the scan.
  DeviceScan(std::vector<KnownDevice> known, DriverLibs drivers, EventSink& sink);
  // Asks a running body to stop and waits for its thread.
  ~DeviceScan();
  DeviceScan(const DeviceScan&) = delete;
  DeviceScan& operator=(const DeviceScan&) = delete;

  void Start();
  // The body on the caller's thread, ending with the scan-ended event.
  void Execute();
  void Join();
  // Asked when the front end closes: identifications end between their query attempts.
  void RequestStop() { stop_.request_stop(); }
  bool StopRequested() const { return stop_.stop_requested(); }

 private:
  // Identifies one new device and emits it, identified or not; on a thread of its own.
  void Identify(std::unique_ptr<DevEntry> dev, uint32_t startTick);
  // Asks the device of a known record (`dev`, as listed now) whether its bootloader answers, and
  // emits what it found; on a thread of its own.
  void Probe(std::unique_ptr<DevEntry> dev, const DevEntry* record);
  void LogException(const std::exception& e);
  // Adds the devices that the library of `kind` lists to `found`. False when that library's list
  // failed or was given up (busy entries through every attempt, or the scan was asked to stop):
  // its known devices are then left alone.
  bool ListDevices(DriverKind kind, DevList& found);
  // Fills the comparison and leaves in `found` only the new devices; the listed devices of known
  // records to probe go to `probes`, in the order of `probed` (their records).
  void Compare(DevList& found, bool ftdiListed, bool qmListed, ScanComparedEvent& compared,
               DevList& probes, std::vector<const DevEntry*>& probed);

  const std::vector<KnownDevice> known_;
  const DriverLibs drivers_;
  EventSink& sink_;
  std::stop_source stop_;
  bool ftdiListGivenUp_ = false;
  std::vector<DriverKind> listsFailed_;
  std::vector<uint32_t> ftdiHeld_;  // where the FTDI devices that another program holds are
  std::jthread thread_;
};
