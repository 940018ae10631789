// Loads both driver libraries the way the program does and prints, for each, the file it came
// from, "missing", or "broken FILE: REASON" for a file that exists but did not load. Run from a
// directory of its own by the library loading tests.
#include <cstdio>

#include "usb/DriverLibs.h"

namespace {

void Print(const char* which, const TLoadedDriver& driver) {
  if (driver.Present()) {
    std::printf("%s %s\n", which, driver.File.c_str());
  } else if (driver.Broken()) {
    std::printf("%s broken %s: %s\n", which, driver.File.c_str(), driver.Reason.c_str());
  } else {
    std::printf("%s missing\n", which);
  }
}

}  // namespace

int main() {
  const TDriverLibs libs = LoadDriverLibraries();
  Print("ftdi", libs.Ftdi);
  Print("qm", libs.Qm);
  return 0;
}
