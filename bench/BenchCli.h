// ztflash as a benchmark: the program flashing N trackers of the emulated bench, run as a child
// process, each tracker's time from its "start" event to its "done" event over the floor.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "BenchSupport.h"

namespace ztbench {

// A program run against a bench of its own: its trackers, and how it is started.
struct BenchRun {
  int Devices = 1;
  LibraryMix Mix = LibraryMix::Half;
  int LatencyMs = -1;    // each FTDI chip's latency_ms; -1: the bench's default
  std::string ZtemuUsb;  // when set, the program runs under this ztemu-usb (the real USB stack)
};

// What the run measured: each tracker's time over its floor.
struct CliOutcome {
  std::vector<double> Ratios;  // of the trackers flashed
  int Failed = 0;
  int Parts = 0;
  int Erases = 0;
  double TotalS = 0;
  double PeakRssMb = 0;  // of ztflash (or of its wrapper, which waits for it)
};

// Runs PROGRAM ARGS against the run's bench (serials from kFirstSerial) and hands each line of
// its stdout to `onLine` with the time it arrived; its peak memory goes to `peakRssMb`. False
// when it could not be started or did not exit 0.
bool RunOnBench(const BenchRun& run, const std::string& emulatorDir,
                const std::vector<std::string>& programAndArgs,
                const std::function<void(const std::string& line, double atMs)>& onLine,
                double& peakRssMb);
// Flashes the built-in image with `ztflash flash --json EXTRA...`; false when it failed, a
// tracker included.
bool FlashWithZtflash(const BenchRun& run, const std::vector<std::string>& ztflash,
                      const std::vector<std::string>& extra, const std::string& emulatorDir,
                      CliOutcome& outcome);
// The built-in image's work on one tracker: the sectors it erases and writes, and its floor on
// an FTDI tracker (9 ms a part, 1 ms an erase).
struct SectorWork {
  uint16_t Index = 0;
  uint32_t Start = 0;
  uint32_t Size = 0;
};
bool ImageWork(const std::string& imagePath, std::vector<SectorWork>& sectors);
double FtdiFloorMs(int parts, int erases);

// One measuring run, printed as key=value lines: ratio_median, ratio_max, failed, peak_rss_mb
// (the ztflash process's own peak), seconds. False when ztflash failed or is missing.
bool RunCli(int devices, const std::vector<std::string>& ztflash, const std::string& emulatorDir);

}  // namespace ztbench
