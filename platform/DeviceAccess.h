// What a user does on this system so that the program may read and open USB devices of FTDI
// chips, said where a device could not be read.
#pragma once

#include <string>

namespace platform {

// A short hint in English, e.g. Linux: install the udev rule; Windows: FTDI's driver.
std::string FtdiAccessHint();

}  // namespace platform
