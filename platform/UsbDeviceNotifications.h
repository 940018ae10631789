// The operating system's notifications that a USB device was added, removed or changed: a udev
// monitor on subsystem "usb" on Linux, WM_DEVICECHANGE on a message-only window on Windows. They
// arrive on a thread of the notifier's own.
#pragma once

#include <functional>
#include <memory>
#include <string>

class UsbDeviceNotifications {
 public:
  // Called on the notifier's thread once for each batch of notifications; it hands them over to
  // its owner's thread and must not wait.
  using Changed = std::function<void()>;

  // Starts listening; null, with the reason in `error`, when the system gives no notifications.
  static std::unique_ptr<UsbDeviceNotifications> Start(Changed changed, std::string& error);
  // Stops the thread and waits for it: `changed` is not called once this returns.
  virtual ~UsbDeviceNotifications() = default;

 protected:
  UsbDeviceNotifications() = default;
};

// Whether this system delivers those notifications at all (Linux: a udev daemon runs, which
// containers and some WSL set-ups lack; Windows: always, but not under Wine).
bool UsbDeviceNotificationsAvailable();
