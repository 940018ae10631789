// ztflash as a benchmark: the program flashing N trackers of the emulated bench, run as a child
// process, each tracker's time from its "start" event to its "done" event over the floor.
#pragma once

#include <string>

namespace ztbench {

// One measuring run, printed as key=value lines: ratio_median, ratio_max, failed, peak_rss_mb
// (the ztflash process's own peak), seconds. False when ztflash failed or is missing.
bool RunCli(int devices, const std::string& ztflashPath, const std::string& emulatorDir);

}  // namespace ztbench
