// The kernel's side of a tracker's USB device node (usbfs) for programs under umockdev's
// preload: every ioctl that libusb makes on /dev/bus/usb/BBB/DDD reaches this handler on
// umockdev's worker thread, one at a time. It keeps each opening's URBs as the kernel does
// (submitted, completed, reaped, discarded) and lets the chip (FtdiUsbFunction) answer them.
//
// A device that leaves the bus ends what is pending the kernel's way: every URB still in flight
// is handed back with -ESHUTDOWN, and from then on every call fails with ENODEV.
// Internal to the emulator.
#pragma once

#include <umockdev.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace ztemu::usb {

// The bench device and plug-in session behind a node, as the bus knows it now.
struct NodeOwner {
  int DeviceId = -1;
  uint64_t Session = 0;
};

class UsbIoctlHandler {
 public:
  using OwnerOf = std::function<std::optional<NodeOwner>(const std::string& devnode)>;
  explicit UsbIoctlHandler(OwnerOf ownerOf);
  ~UsbIoctlHandler();
  UsbIoctlHandler(const UsbIoctlHandler&) = delete;
  UsbIoctlHandler& operator=(const UsbIoctlHandler&) = delete;

  // The handler to attach to each node (umockdev_testbed_attach_ioctl).
  UMockdevIoctlBase* Base() const { return base_; }

 private:
  struct Opening;
  static gboolean OnIoctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client, gpointer self);
  static void OnConnected(UMockdevIoctlBase* base, UMockdevIoctlClient* client, gpointer self);
  static void OnConnectionChanged(GObject* client, GParamSpec* spec, gpointer self);
  Opening& OpeningOf(UMockdevIoctlClient* client);
  void Handle(UMockdevIoctlClient* client, Opening& o);

  OwnerOf ownerOf_;
  UMockdevIoctlBase* base_;
  std::map<UMockdevIoctlClient*, std::unique_ptr<Opening>> openings_;
};

}  // namespace ztemu::usb
