// A tracker as a front end sees it: one record of the device poller's list, read-only. It names
// the record and reads through to it, so it is as current as the record (a probe that finds the
// bootloader answering replaces the record, and with it the tracker). Valid from DeviceAdded
// until DeviceGone or DeviceForgotten has returned; two trackers are equal when they name the
// same record, and order by it, so a front end may key its views by them. The station makes
// them; front ends only receive them.
#pragma once

#include <cstdint>
#include <string>

#include "firmware/FirmwareVersion.h"
#include "usb/DriverKind.h"

struct DevEntry;

class Tracker {
 public:
  explicit Tracker(const DevEntry& record) : record_(&record) {}

  // ---- identity
  // As its library listed it; ztflash selects and names trackers by it.
  const std::string& SerialText() const;
  // Its decimal value, as the window's log prefix shows it; -1 when the text is not a number.
  int32_t SerialNumber() const;
  DriverKind Driver() const;  // the library that listed it

  // ---- what its identification read
  uint32_t ProcessorId() const;
  bool BootMode() const;  // it answered as its bootloader
  // An application that accepted the restart into its bootloader: to be plugged in anew.
  bool NeedReconnect() const;
  const FirmwareVersion& FwVersion() const;
  const FirmwareVersion& BootVersion() const;
  // The version texts as the tracker sent them (8-bit), beside the parsed records whose display
  // form shortens "1.05" to "1.5"; empty when not read.
  const std::string& FwVersionSent() const;
  const std::string& BootVersionSent() const;

  // What tells it from every other tracker of the list, never read through.
  const void* Id() const { return record_; }
  bool operator==(const Tracker& other) const { return record_ == other.record_; }
  bool operator<(const Tracker& other) const { return record_ < other.record_; }

 private:
  friend const DevEntry& RecordOf(const Tracker& tracker);  // station/TrackerRecord.h
  const DevEntry* record_;
};
