#include "DeviceAccess.h"

namespace platform {

std::string FtdiAccessHint() {
  // Windows lets every user open a device whose driver is installed: no rule to write.
  return "its driver is missing or not yet installed (FTDI's driver package, see Device Manager)";
}

}  // namespace platform
