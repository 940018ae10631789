// Runs of the real main window against the emulated bench: automatic flashing of N trackers, and
// one scan that finds N new trackers. Each run prints its figures as key=value lines.
#pragma once

#include <string>

#include "BenchSupport.h"

namespace ztbench {

struct FlashOptions {
  int Devices = 1;
  LibraryMix Mix = LibraryMix::Half;
  bool Lateness = false;      // run a 10 ms timer on the main thread and report its lateness
  bool PrintDevices = false;  // one line per device
  bool CheckFlash = false;    // compare every device's flash with the image (the smoke run)
  double TimeoutS = 300;
  int LatencyMs = 0;       // the FTDI chips' latency timer (0: ideal chips)
  std::string FtdiDriver;  // the settings' FtdiDriver; empty: the window's default (auto)
};

// Shows the window with automatic flashing and the daily log file on, waits until every tracker
// has been flashed, and emits the per-device ratios to the floor. False when a run failed or did
// not end in time.
bool RunFlash(const FlashOptions& options);

// Shows the window without automatic flashing, starts one scan over `devices` new trackers and
// emits its time against the waits the protocol mandates.
bool RunScan(int devices, LibraryMix mix);

// Appends lines to the window's log pane up to a million and emits the time of one append at
// 1e3, 1e5 and 1e6 lines and the memory the lines take; also the cost of a line with the daily
// file on.
bool RunPane(long maxLines);

}  // namespace ztbench
