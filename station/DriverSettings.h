// [COMMON] FtdiDriver and FtdiLatencyMs of the settings file: which library serves FTDI trackers
// and the chip's latency timer. Read here for the window and ztflash alike, before the station
// loads its driver libraries; ztflash's --ftdi-driver and --ftdi-latency override them.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "station/EventLine.h"
#include "usb/DriverLibs.h"

class IniFile;

struct DriverSettings {
  DriverOptions Options;
  // A value the program does not know is not used (FtdiDriver stays auto, FtdiLatencyMs the
  // path's default) and said: the window's red line for each, and the same in English.
  std::vector<EventLine> Lines;
  std::vector<std::string> Problems;
};

DriverSettings ReadDriverSettings(const IniFile& ini);
// The same from the settings file at `path` (a missing file, or anything but a regular file
// there: the defaults).
DriverSettings ReadDriverSettings(const QString& path);
