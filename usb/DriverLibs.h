// The driver libraries, loaded by name at run time and never linked. Loading gives one table of
// operations per driver kind (usb/DriverTable.h) with its module handle, or the reason why a
// library that exists could not be used.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "DriverTable.h"

constexpr int kFtdiListAttempts = 50;
constexpr uint32_t kFtdiListRetryPauseMs = 100;
constexpr int32_t kQmListPresetCount = 5;
constexpr char kFtdiDescription[] = "Zemtrak";
// A library that reports more devices than this (or a negative count) is faulty: its list is
// refused like a failed call rather than used to size a buffer.
constexpr int64_t kMaxListedDevices = 1024;

// Which FTDI path serves the process: only one does.
enum class TFtdiDriverChoice {
  Auto,     // the vendor's D2XX when it loads, otherwise the next path that does
  D2xx,     // libftd2xx.so only
  LibFtdi,  // libftdi1 only
};

struct TDriverOptions {
  TFtdiDriverChoice Ftdi = TFtdiDriverChoice::Auto;
  // The FTDI chip's latency timer set at every open, in ms (1-255); 0 keeps the path's default.
  int FtdiLatencyMs = 0;
};

// One driver kind after loading.
struct TLoadedDriver {
  std::shared_ptr<const TDriverTable> Table;  // null when the library is not usable
  std::string File;    // the file loaded or tried; empty when no file was found
  std::string Reason;  // why a file that exists did not load (the dynamic loader's words)

  bool Present() const { return Table != nullptr; }
  // A file is there but could not be used: a wrong architecture, a missing dependency of its
  // own, a missing entry point. Not the same as "not installed".
  bool Broken() const { return Table == nullptr && !Reason.empty(); }
  void* Module() const { return Table ? Table->Module : nullptr; }
};

struct TDriverLibs {
  TLoadedDriver Ftdi;
  TLoadedDriver Qm;
  const TLoadedDriver& Of(TDriverKind kind) const { return kind == dkFtdi ? Ftdi : Qm; }
};

// Loads both kinds in one call: the FTDI path that `options` chooses and libZTUSB.so, each
// through the system's normal search and then the executable's own directory.
TDriverLibs LoadDriverLibraries(const TDriverOptions& options = {});

// The latency timer either FTDI path sets at every open unless the options name another: FTDI's
// own recommended minimum. A short answer then waits in the chip at most this long instead of
// the chip's power-on 16 ms, which would hold every acknowledgement of a flash that long.
constexpr int kFtdiLatencyMs = 2;

// Single paths, from the normal search or, when `fileName` is given, from exactly that file.
TLoadedDriver LoadD2xxDriver(const TDriverOptions& options, const std::string& fileName = {});
// libftdi1.so.2, Debian's open-source FTDI library (package libftdi1-2).
TLoadedDriver LoadLibFtdiDriver(const TDriverOptions& options, const std::string& fileName = {});
TLoadedDriver LoadZtUsbDriver(const std::string& fileName = {});

// The tables that new device records take, by their kind. Whoever loads the libraries installs
// them once; a kind not installed leaves records without a table, and every channel operation
// on them fails. Tables once installed stay alive for the process, so records never outlive
// theirs.
void InstallDrivers(const TDriverLibs& libs);
void InstallDriver(TDriverKind kind, const TLoadedDriver& driver);
const TDriverTable* InstalledDriver(TDriverKind kind);
// Loads and installs the kinds not installed yet; what is installed afterwards. For programs
// and tests that take the libraries as the program finds them.
TDriverLibs LoadMissingDrivers(const TDriverOptions& options = {});
