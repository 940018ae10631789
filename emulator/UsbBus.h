// The USB bus of the second bench tier: a umockdev testbed in which every `ftdi` tracker of the
// bench that is on the bus is a USB device (sysfs attributes, the binary `descriptors`, a
// /dev/bus/usb/001/DDD node served by UsbIoctlHandler), kept in line with the bench. Plugging
// sends udev's "add", pulling "remove", and a tracker that comes back (a replug, a re-enumerating
// restart) gets a new device number, as the kernel gives it. Internal to the emulator.
#pragma once

#include <umockdev.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "emulator/UsbIoctlHandler.h"

namespace ztemu::usb {

class UsbBus {
 public:
  // Makes the testbed; its directory goes into UMOCKDEV_DIR of this process, for the programs
  // started under umockdev's preload.
  UsbBus();
  ~UsbBus();
  UsbBus(const UsbBus&) = delete;
  UsbBus& operator=(const UsbBus&) = delete;

  // Brings the testbed in line with the bench: every ftdi tracker on the bus is a USB device in
  // the session it is in now, and no other. Sends the udev events of what changed.
  void Reconcile();
  // Reconciles on a thread of its own every few milliseconds from now on, so that trackers that
  // leave the bus or come back by themselves (disconnect_after_parts, a re-enumerating restart)
  // are seen.
  void Watch();

 private:
  struct Attached {
    uint64_t Session = 0;
    std::string SysPath;
    std::string DevNode;
  };
  std::optional<NodeOwner> OwnerOf(const std::string& devnode);
  void Add(int deviceId, uint64_t session);
  void Remove(int deviceId);
  int FreeDeviceNumber();

  UMockdevTestbed* testbed_;
  UsbIoctlHandler handler_;
  std::mutex reconcileMu_;                   // one reconciliation at a time
  std::map<int, Attached> attached_;         // by bench device id
  std::set<std::string> nodesWithHandler_;   // attached once, kept: openings outlive a removal
  int lastDeviceNumber_ = 1;                 // 1 is the root hub's
  std::mutex ownersMu_;                      // the handler asks from umockdev's thread
  std::map<std::string, NodeOwner> owners_;  // by device node
  std::mutex stopMu_;
  std::condition_variable stopCv_;
  bool stop_ = false;
  std::thread watcher_;
};

}  // namespace ztemu::usb
