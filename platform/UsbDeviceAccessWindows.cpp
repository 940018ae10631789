/*
 * Windows answers that the udev check does not apply: no devices, no rule folders, success.
 */
#include "UsbDeviceAccess.h"

namespace platform {

bool ListUsbDevicesOfVendor(const char*, std::vector<UsbDeviceNode>& devices, bool& applies,
                            std::string&) {
  devices.clear();
  applies = false;
  return true;
}

std::vector<std::string> UdevRuleFolders() {
  return {};
}

}  // namespace platform
