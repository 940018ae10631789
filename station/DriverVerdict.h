// What the station makes of the driver libraries it loaded, for each front end to say in its own
// words: which library is missing (and whether a file was there but did not load), and whether
// any tracker can be reached at all.
#pragma once

#include <string>
#include <vector>

#include "usb/DriverLibs.h"

struct MissingDriver {
  bool Ftdi = false;    // the FTDI library; else the maker's
  bool Broken = false;  // a file is there but does not load
  std::string File;     // the file that did not load (Broken)
  std::string Reason;   // the system loader's reason (Broken)
  // The files it was looked for as, joined by " or " ("libftd2xx.so or libftdi1.so.2").
  std::string SoughtFiles;
  // The folders it was looked for in, in order; empty where the system's loader searched its
  // own way (Linux).
  std::vector<std::string> SearchedFolders;
};

struct DriverVerdict {
  std::vector<MissingDriver> Missing;  // the FTDI library first, then the maker's
  bool Usable = false;                 // at least one library serves its trackers
};

DriverVerdict JudgeDrivers(const DriverLibs& libs);

// The folders a library was looked for in, joined by `separator`.
std::string SearchedFoldersText(const MissingDriver& library, const char* separator);
