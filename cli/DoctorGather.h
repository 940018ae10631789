// What `ztflash doctor` finds on the station: the facts of each check (DoctorFacts.h), gathered
// from the driver libraries, the trackers, the system and the places the program writes. Only
// DoctorLookAtTrackers touches a tracker, and only to open and identify it.
#pragma once

#include "CliOptions.h"
#include "DoctorFacts.h"
#include "usb/DriverLibs.h"

// The project's udev rule, as the package installs it.
inline constexpr char kUdevRuleName[] = "70-zemtrak.rules";
// How many 1 ms pauses are measured.
inline constexpr int kMeasuredPauses = 300;

// Loads the libraries as `options` say, as the station would, and says what each gave. `chosen`
// gets the tables the station would use.
LibrariesFacts GatherLibraries(const DriverOptions& options, bool windows, DriverLibs& chosen);
DeviceAccessFacts GatherDeviceAccess();
// Lists every library and looks at every tracker (DeviceInspection.h). The caller holds the
// loader's lock. `latencySetMs`: what the libraries' opens set the FTDI chip's latency timer to.
TrackerFacts LookAtTrackers(const DriverLibs& drivers, int latencySetMs);
PauseFacts MeasurePause();
// The settings file, the log folder and the report, from the options or where the window and
// ztflash would put them.
PlacesFacts GatherPlaces(const CliOptions& options);
// The system, and the device-change source that a loader would start with `drivers`.
SystemFacts GatherSystem(const DriverLibs& drivers);
