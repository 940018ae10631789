#include "DeviceAccess.h"

namespace platform {

std::string FtdiAccessHint() {
  // Without the rule the device nodes are root's: the user at the seat may not open them.
  return "this user may not open it (install the udev rule, see README)";
}

}  // namespace platform
