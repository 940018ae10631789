/*
 * Lists one vendor's USB devices through libudev: an enumeration in a udev context is narrowed to
 * whole USB devices of that vendor and scanned, and each entry's syspath becomes a device whose
 * node, ids and strings are copied out. Access is judged with access() on the node, for the real
 * user, without opening it. Each udev object is released by a unique_ptr with UdevDeleter; each
 * device is released within its own pass of the loop, and the enumeration before the context it
 * came from.
 */
#include <libudev.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>

#include "UsbDeviceAccess.h"

namespace platform {
namespace {

// Where udev reads rules, as systemd's udev documents them: the administrator's, the runtime's,
// the packages' (the last two for systems whose /lib is not merged into /usr).
constexpr const char* kUdevRuleFolders[] = {"/etc/udev/rules.d", "/run/udev/rules.d",
                                            "/usr/local/lib/udev/rules.d", "/usr/lib/udev/rules.d",
                                            "/lib/udev/rules.d"};

std::string Text(const char* value) {
  return value != nullptr ? std::string(value) : std::string();
}

// One deleter serves all three udev types through overloads, each calling the unref that matches
// the pointer.
struct UdevDeleter {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};

}  // namespace

bool ListUsbDevicesOfVendor(const char* vendorId, std::vector<UsbDeviceNode>& devices,
                            bool& applies, std::string& error) {
  applies = true;
  devices.clear();
  const std::unique_ptr<udev, UdevDeleter> context(udev_new());
  if (!context) {
    error = "udev_new failed";
    return false;
  }
  const std::unique_ptr<udev_enumerate, UdevDeleter> enumerate(udev_enumerate_new(context.get()));
  // DEVTYPE usb_device keeps out the device's interfaces, which share the usb subsystem; the
  // vendor match compares the idVendor attribute's text.
  if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "usb") < 0 ||
      udev_enumerate_add_match_property(enumerate.get(), "DEVTYPE", "usb_device") < 0 ||
      udev_enumerate_add_match_sysattr(enumerate.get(), "idVendor", vendorId) < 0) {
    error = "the udev device list could not be made";
    return false;
  }
  if (const int result = udev_enumerate_scan_devices(enumerate.get()); result < 0) {
    // The scan returns a negative errno, so its negation names the cause.
    error = std::string("udev could not list the USB devices: ") + std::strerror(-result);
    return false;
  }
  for (udev_list_entry* entry = udev_enumerate_get_list_entry(enumerate.get()); entry != nullptr;
       entry = udev_list_entry_get_next(entry)) {
    const std::unique_ptr<udev_device, UdevDeleter> device(
        udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
    if (!device) continue;
    UsbDeviceNode node;
    node.Node = Text(udev_device_get_devnode(device.get()));
    node.ProductId = Text(udev_device_get_sysattr_value(device.get(), "idProduct"));
    node.Product = Text(udev_device_get_sysattr_value(device.get(), "product"));
    node.Serial = Text(udev_device_get_sysattr_value(device.get(), "serial"));
    // Opening a USB device for its transfers needs both rights on its node.
    if (node.Node.empty()) {
      node.AccessProblem = "it has no device node";
    } else if (::access(node.Node.c_str(), R_OK | W_OK) != 0) {
      node.AccessProblem = std::strerror(errno);
    }
    devices.push_back(std::move(node));
  }
  return true;
}

std::vector<std::string> UdevRuleFolders() {
  return {std::begin(kUdevRuleFolders), std::end(kUdevRuleFolders)};
}

}  // namespace platform
