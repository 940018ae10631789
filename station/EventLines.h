// The log lines that the device poller's events come to, the same for every front end: the
// window shows them in its pane, and both the window and ztflash write them to the daily log
// file. Texts are UTF-8; a line with no serial concerns no device.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "station/EventLine.h"
#include "station/PollerFrontEnd.h"

// How the window shows a worker's line of that kind.
LineKind LineKindOf(LogKind kind);
// A line of no device that a front end says itself, printf-style, cut to length as the workers'
// lines are.
EventLine FrontEndLine(LineKind kind, const char* format, va_list args);
std::vector<EventLine> DeviceAddedLines(const Tracker& dev);
EventLine DeviceGoneLine(const Tracker& dev);
// A device that a scan could not open or identify: the scan's error line under its serial.
EventLine DeviceNotIdentifiedLine(const UnidentifiedDevice& device);
// An FTDI device that another program holds, skipped by the scan: a red line of no device.
EventLine FtdiDeviceHeldLine();
EventLine FlashStartedLine(const Tracker& dev);
EventLine FlashAlreadyRunningLine(const Tracker& dev);
// The outcome of a run of a record still in the device list: its line, and for a run that met
// parts the tracker refused as protected, one more red line that says how many were not written
// (the tracker keeps what it held there).
std::vector<EventLine> FlashEndedLines(const Tracker& dev, const RunResult& result);
