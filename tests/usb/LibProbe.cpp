// Loads both driver libraries the way the program does and prints, for each, the file it came
// from, "missing", or "broken FILE: REASON" for a file that exists but did not load. Run from a
// directory of its own by the library loading tests. An argument chooses the FTDI path as the
// settings' FtdiDriver does (default auto).
#include <cstdio>

#include "usb/DriverLibs.h"
#include "usb/DriverOptions.h"

namespace {

void Print(const char* which, const LoadedDriver& driver) {
  if (driver.Present()) {
    std::printf("%s %s\n", which, driver.File.c_str());
  } else if (driver.Broken()) {
    std::printf("%s broken %s: %s\n", which, driver.File.c_str(), driver.Reason.c_str());
  } else {
    std::printf("%s missing\n", which);
  }
}

}  // namespace

int main(int argc, char** argv) {
  DriverOptions options;
  if (argc > 1 && !ParseFtdiDriverChoice(argv[1], options.Ftdi)) return 2;
  const DriverLibs libs = LoadDriverLibraries(options);
  Print("ftdi", libs.Ftdi);
  Print("qm", libs.Qm);
  return 0;
}
