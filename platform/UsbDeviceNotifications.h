// The operating system's notifications that a USB device was added, removed or changed: a udev
// monitor on subsystem "usb" on Linux, WM_DEVICECHANGE on a message-only window on Windows. They
// arrive on a thread of the notifier's own. A notifier that cannot listen says so: at its start
// (Start gives null and the reason), or later, once, through `ended` (the system closed the
// channel); it never spins on a channel that has gone bad.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

class UsbDeviceNotifications {
 public:
  // Called on the notifier's thread once for each batch of notifications; it hands them over to
  // its owner's thread and must not wait.
  using Changed = std::function<void()>;
  // Called on the notifier's thread, at most once, when no more notifications can come (the
  // reason in English); nothing is called after it. It hands over and must not wait.
  using Ended = std::function<void(const std::string& reason)>;

  // Starts listening; null, with the reason in `error`, when the system gives no notifications
  // (Linux: the udev monitor cannot be made; Windows: the window cannot be made, or
  // RegisterDeviceNotificationW refuses it).
  static std::unique_ptr<UsbDeviceNotifications> Start(Changed changed, Ended ended,
                                                       std::string& error);
  // Stops the thread and waits for it: neither callback is called once this returns.
  virtual ~UsbDeviceNotifications() = default;

 protected:
  UsbDeviceNotifications() = default;
};

// Whether this system delivers those notifications at all (Linux: a udev daemon runs, which
// containers and some WSL set-ups lack; Windows: always, but not under Wine).
bool UsbDeviceNotificationsAvailable();

}  // namespace platform
