#include "DeviceInspection.h"

#include <memory>
#include <thread>

#include "Identify.h"
#include "usb/DevChannel.h"

namespace {

// Identification's steps want a context: a look is never stopped, and its lines (the scan's
// wording for the window's log) are not what a look reports; its record says what was found.
class QuietLook final : public IdentifyContext {
 public:
  bool StopRequested() const override { return false; }
  void EmitLine(LineEvent) override {}
};

bool IsTracker(DriverKind driver, const ListEntry& entry) {
  return driver == dkQm || entry.Description == kFtdiDescription;
}

// Opens the tracker, reads the latency back (FTDI), identifies it without asking an application
// to restart, and closes it.
void LookAt(const DriverTable& table, InspectedDevice& device) {
  DevEntry record({device.Entry.SerialText, device.Entry.DevType}, table);
  DevConnection channel(record);
  if (!DevOpen(channel)) {
    device.Result = InspectedDevice::State::NotOpened;
    device.OpenFailure = !channel.OpenFailure.empty() ? channel.OpenFailure : channel.OpenStatus;
    return;
  }
  if (device.Driver == dkFtdi) device.Latency = table.ReadLatencyMs(channel, device.LatencyMs);
  QuietLook look;
  if (ProbeBootloader(look, channel, record)) {
    record.BootMode = true;
    ReadBootInfo(look, channel, record);
    device.Result = InspectedDevice::State::Identified;
  } else if (ReadAppVersion(look, channel, record)) {
    device.Result = InspectedDevice::State::Identified;
  } else {
    device.Result = InspectedDevice::State::NoAnswer;
  }
  DevClose(channel);
  device.BootMode = record.BootMode;
  device.Firmware = record.FwVersionSent;
  if (record.BootMode) device.Bootloader = record.BootVersionSent;
  device.ProcessorId = record.ProcessorId;
}

}  // namespace

std::vector<LibraryInspection> InspectDevices(const DriverLibs& drivers) {
  std::vector<LibraryInspection> libraries;
  for (const DriverKind kind : {dkFtdi, dkQm}) {
    LibraryInspection library;
    library.Driver = kind;
    const DriverTable* table = drivers.TableOf(kind);
    library.Loaded = table != nullptr;
    if (table != nullptr) {
      std::vector<ListEntry> entries;
      library.Outcome = table->ListEntries(entries);
      for (ListEntry& entry : entries) {
        InspectedDevice device;
        device.Driver = kind;
        device.Entry = std::move(entry);
        if (device.Entry.HeldElsewhere) {
          device.Result = InspectedDevice::State::HeldElsewhere;
        } else if (!device.Entry.Unreadable.empty()) {
          device.Result = InspectedDevice::State::Unreadable;
        } else if (IsTracker(kind, device.Entry)) {
          device.Result = InspectedDevice::State::NotOpened;  // until looked at
        }
        library.Devices.push_back(std::move(device));
      }
    }
    libraries.push_back(std::move(library));
  }
  // Every tracker at once; the threads end before the records they fill are read.
  std::vector<std::jthread> looks;
  for (LibraryInspection& library : libraries) {
    const DriverTable* table = drivers.TableOf(library.Driver);
    for (InspectedDevice& device : library.Devices) {
      if (device.Result != InspectedDevice::State::NotOpened) continue;
      looks.emplace_back([table, &device] { LookAt(*table, device); });
    }
  }
  looks.clear();
  return libraries;
}
