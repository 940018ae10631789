// The driver libraries, loaded by name at run time and never linked. Loading gives one table of
// operations per driver kind (usb/DriverTable.h) with its module handle, or the reason why a
// library that exists could not be used. Whoever loads them owns what it loaded (the station's
// poller; a test its own) and hands the tables to what lists and opens devices: there is no
// table of the process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DriverTable.h"

constexpr int kFtdiListAttempts = 50;
constexpr uint32_t kFtdiListRetryPauseMs = 100;
constexpr int32_t kQmListPresetCount = 5;
constexpr char kFtdiDescription[] = "Zemtrak";
// A library that reports more devices than this (or a negative count) is faulty: its list is
// refused like a failed call rather than used to size a buffer.
constexpr int64_t kMaxListedDevices = 1024;

// Which FTDI path serves the process: only one does.
enum class FtdiDriverChoice {
  Auto,     // the vendor's D2XX when it loads, otherwise the next path that does
  D2xx,     // libftd2xx.so only
  LibFtdi,  // libftdi1 only
};

struct DriverOptions {
  FtdiDriverChoice Ftdi = FtdiDriverChoice::Auto;
  // The FTDI chip's latency timer set at every open, in ms (1-255); 0 keeps the path's default.
  int FtdiLatencyMs = 0;
};

// One driver kind after loading.
struct LoadedDriver {
  std::shared_ptr<const DriverTable> Table;  // null when the library is not usable
  std::string File;    // the file loaded or tried; empty when no file was found
  std::string Reason;  // why a file that exists did not load (the dynamic loader's words)
  // The library looked for, by the first of its names on this system, one per path tried
  // ("libftd2xx.so", then "libftdi1.so.2" for the FTDI path "auto"): what a user installs.
  std::vector<std::string> Sought;
  // The folders the search by name looked in, where the program chooses them (Windows: its own
  // folder, then System32); empty where the system's loader searched its own way (Linux).
  std::vector<std::string> SearchedFolders;

  bool Present() const { return Table != nullptr; }
  // A file is there but could not be used: a wrong architecture, a missing dependency of its
  // own, a missing entry point. Not the same as "not installed".
  bool Broken() const { return Table == nullptr && !Reason.empty(); }
  void* Module() const { return Table ? Table->Module : nullptr; }
};

// Both kinds as one load left them. A copy shares the tables: whoever holds one keeps them alive.
struct DriverLibs {
  LoadedDriver Ftdi;
  LoadedDriver Qm;
  const LoadedDriver& Of(DriverKind kind) const { return kind == dkFtdi ? Ftdi : Qm; }
  // The table of that kind; null when its library is not usable.
  const DriverTable* TableOf(DriverKind kind) const { return Of(kind).Table.get(); }
};

// The maker's library's file name on this system: "libZTUSB.so", "ZTUSB.dll".
const char* QmLibraryFileName();
// The file names each FTDI path looks for on this system, in the order they are tried.
std::vector<std::string> D2xxLibraryFileNames();
std::vector<std::string> LibFtdiLibraryFileNames();

// Loads both kinds in one call: the FTDI path that `options` chooses and libZTUSB.so, each
// through the system's normal search and then the executable's own directory.
DriverLibs LoadDriverLibraries(const DriverOptions& options = {});

// The latency timer either FTDI path sets at every open unless the options name another: FTDI's
// own recommended minimum. A short answer then waits in the chip at most this long instead of
// the chip's power-on 16 ms, which would hold every acknowledgement of a flash that long.
constexpr int kFtdiLatencyMs = 2;

// Single paths, from the normal search or, when `fileName` is given, from exactly that file.
LoadedDriver LoadD2xxDriver(const DriverOptions& options, const std::string& fileName = {});
// libftdi1.so.2, Debian's open-source FTDI library (package libftdi1-2).
LoadedDriver LoadLibFtdiDriver(const DriverOptions& options, const std::string& fileName = {});
LoadedDriver LoadQmDriver(const std::string& fileName = {});
