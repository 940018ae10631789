// The driver libraries of a test program that reaches the emulated bench through the libraries
// the program loads by name (LD_LIBRARY_PATH points at the emulated ones): loaded once, on first
// use, and owned by the test program as a station owns its own.
#pragma once

#include "usb/DriverLibs.h"

inline const DriverLibs& BenchDrivers() {
  static const DriverLibs libs = LoadDriverLibraries();
  return libs;
}

// The bench's table of that kind; null when its library was not found.
inline const DriverTable* BenchTable(DriverKind kind) {
  return BenchDrivers().TableOf(kind);
}
