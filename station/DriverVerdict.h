// What the station makes of the driver libraries it loaded, for each front end to say in its own
// words: which library is missing (and whether a file was there but did not load), and whether
// any tracker can be reached at all.
#pragma once

#include <string>
#include <vector>

#include "usb/DriverLibs.h"

struct MissingDriver {
  DriverKind Kind;
  const LoadedDriver* Library;  // its file and the loader's reason when one was there
  bool Broken;                  // a file is there but does not load
};

struct DriverVerdict {
  std::vector<MissingDriver> Missing;  // the FTDI library first, then the maker's
  bool Usable = false;                 // at least one library serves its trackers
};

DriverVerdict JudgeDrivers(const DriverLibs& libs);

// The folders a library was looked for in, in order, joined by `separator`; empty where the
// system's loader searched its own way (Linux).
std::string SearchedFoldersText(const LoadedDriver& library, const char* separator);

// The files a library was looked for as, joined by " or " ("libftd2xx.so or libftdi1.so.2").
std::string SoughtFilesText(const LoadedDriver& library);
