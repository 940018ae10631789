// The comparison at the heart of a device scan: which known devices are still listed, which are
// gone, and which listed devices are new. A pure function over a snapshot, so that its rules can
// be checked case by case without threads or devices.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "DriverTable.h"

// What tells one tracker from another: the library that lists it and its serial text as that
// library lists it. The serial's number (DevEntry::Serial) is not enough: tracker 21 may be on
// each library, and every serial that is not a number counts as -1.
struct DeviceKey {
  DriverKind Driver;
  std::string SerialText;
  bool operator==(const DeviceKey&) const = default;
};

// Whether each library's list of this scan is complete. A library whose list failed, or was
// given up, says nothing about its devices.
struct ListedLibraries {
  bool Ftdi = true;
  bool Qm = true;
  bool Listed(DriverKind driver) const { return driver == dkFtdi ? Ftdi : Qm; }
};

struct ScanComparison {
  std::vector<size_t> Gone;         // indices into `known`: not listed by their complete library
  std::vector<size_t> StillHere;    // indices into `known`: listed again
  std::vector<size_t> StillHereAt;  // for each of StillHere, the index into `found` it took
  std::vector<size_t> New;          // indices into `found`, in order: no known device is these
  // Known devices of a library whose list was not complete are in neither Gone nor StillHere.
};

// Each known device, in order, takes the first listed device with the same key that no earlier
// known device took; what no known device took is new.
ScanComparison CompareScan(const std::vector<DeviceKey>& known, const std::vector<DeviceKey>& found,
                           ListedLibraries listed);
