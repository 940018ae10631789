// A look at every device that the driver libraries list, for a station that checks itself:
// each library's whole list in one attempt (busy entries as they are, not waited for), every
// tracker opened and identified as a scan does (bootloader or application, versions, processor
// identifier), and an FTDI chip's latency timer read back after the open set it. Nothing else is
// sent: no tracker is restarted, erased or written. The trackers are looked at all at once, each
// on a thread of its own, so one that stays silent costs only its own time-outs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "usb/DriverLibs.h"

struct InspectedDevice {
  enum class State {
    Identified,     // opened, and answered as its bootloader or its application
    NotOpened,      // the library would not open it
    NoAnswer,       // opened, but answered neither as its bootloader nor as its application
    HeldElsewhere,  // FTDI: the list's flags say another program has it open
    Unreadable,     // FTDI: its list entry's texts could not be read
    NotATracker,    // FTDI: another device on an FTDI chip (its description is not a tracker's)
  };

  DriverKind Driver = dkFtdi;
  ListEntry Entry;  // as the library listed it
  State Result = State::NotATracker;
  // Why the open failed: the library's words, or its status where it has none.
  std::string OpenFailure;
  bool BootMode = false;
  std::string Firmware;    // as the tracker sent it (8-bit)
  std::string Bootloader;  // as the tracker sent it (8-bit); empty in application mode
  uint32_t ProcessorId = 0;
  // FTDI trackers that opened: the chip's latency timer after the open set it.
  LatencyRead Latency = LatencyRead::NotOffered;
  int LatencyMs = 0;
};

struct LibraryInspection {
  DriverKind Driver = dkFtdi;
  bool Loaded = false;  // false: not listed at all
  ListOutcome Outcome = ListOutcome::Listed;
  std::vector<InspectedDevice> Devices;  // in the library's order
};

// Both kinds, the FTDI library first; waits until every tracker has been looked at.
std::vector<LibraryInspection> InspectDevices(const DriverLibs& drivers);
