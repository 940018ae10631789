// The poller's record behind a tracker, with what front ends are not shown (its library's table
// of operations): for the station's own code and for tests of it. Front ends never include it.
#pragma once

#include "station/Tracker.h"
#include "usb/DevEntry.h"

const DevEntry& RecordOf(const Tracker& tracker);
