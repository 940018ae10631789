// Which library lists a device. FTDI trackers are reached through one FTDI path per process
// (the vendor's D2XX, or libftdi1); the maker's trackers through libZTUSB.
#pragma once

#include <cstdint>

enum DriverKind : int32_t { dkFtdi = 0, dkQm = 1 };
