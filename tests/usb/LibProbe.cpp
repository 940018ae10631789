// Loads both driver libraries the way the program does and prints the file each came from,
// or "missing". Run from a directory of its own by the library loading tests.
#include <dlfcn.h>
#include <link.h>

#include <cstdio>

#include "usb/DriverLibs.h"

namespace {

void Print(const char* which, void* module) {
  const link_map* map = nullptr;
  if (module && dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map) {
    std::printf("%s %s\n", which, map->l_name);
  } else {
    std::printf("%s missing\n", which);
  }
}

}  // namespace

int main() {
  Print("ftdi", LoadFtdiLibrary());
  Print("qm", LoadQmLibrary());
  return 0;
}
