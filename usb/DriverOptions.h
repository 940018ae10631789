// The texts that choose the FTDI path and its latency timer, as the settings file and the
// command line give them. One parser for every front end, so that `FtdiDriver=libftdi` and
// `ztflash --ftdi-driver libftdi` cannot mean different things.
#pragma once

#include <string>

#include "DriverLibs.h"

// "auto", "d2xx" or "libftdi", in any letter case; false (and `choice` untouched) otherwise.
bool ParseFtdiDriverChoice(const std::string& text, FtdiDriverChoice& choice);
// The name ParseFtdiDriverChoice takes for a choice.
const char* FtdiDriverChoiceName(FtdiDriverChoice choice);
// A latency timer of 1 to 255 ms, in decimal; false (and `ms` untouched) otherwise.
bool ParseFtdiLatencyMs(const std::string& text, int& ms);
