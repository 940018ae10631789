// A tracker's record as ztflash names and shows it.
#pragma once

#include <string>

#include "StationOutput.h"
#include "protocol/EngineEvents.h"
#include "station/Tracker.h"

// A text from a device or a library (8-bit: UTF-8, or else Windows-1251) as UTF-8 with each
// control byte replaced by '?', so that it can move no cursor and split no field or line.
std::string ShownDeviceText(const std::string& bytes);

const char* LibraryName(DriverKind driver);  // "ftdi" or "qm"
// The serial text and the versions as the tracker sent them, never the window's shortened form.
TrackerInfo TrackerInfoOf(const Tracker& dev);
// What is known of a tracker that could not be opened or identified: its serial and library.
TrackerInfo TrackerInfoOf(const UnidentifiedDevice& device);
