// Whether this user may reach the USB devices of one maker: the devices the system knows, the
// node through which each is opened and whether this user may open it, and the udev rule that
// gives the user at the seat that right. For a station that checks itself; nothing is opened.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct UsbDeviceNode {
  std::string Node;           // "/dev/bus/usb/001/004"
  std::string ProductId;      // four hex digits, as the device gives it ("6001")
  std::string Product;        // the device's product string ("Zemtrak"); empty when it has none
  std::string Serial;         // the device's serial string; empty when it has none
  std::string AccessProblem;  // why this user may not open the node, in the system's words
};

// The USB devices of vendor `vendorId` (four hex digits) on the bus. Linux: as udev lists them.
// Windows: nothing (the vendor's driver opens its devices for every user); `applies` false.
// False with `error` when the system could not be asked.
bool ListUsbDevicesOfVendor(const char* vendorId, std::vector<UsbDeviceNode>& devices,
                            bool& applies, std::string& error);

// The folders udev reads its rules from, in its order; empty on Windows.
std::vector<std::string> UdevRuleFolders();

}  // namespace platform
