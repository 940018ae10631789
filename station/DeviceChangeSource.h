// The station's one source of device-change notifications, as ZTLOADER_HOTPLUG chooses it: the
// system's notifications (udev on Linux, WM_DEVICECHANGE on Windows) where the system gives
// them, else the driver libraries' device lists read once a second (usb/DeviceListWatcher.h),
// where a change in the listed set counts as a notification. "udev" or "system" forces the
// first, "poll" the second, "auto" (or unset) picks.
//
// While the system's notifications are the source, the device lists are read as well, every
// few seconds (its owner says how often, or not at all): a notification that came before the
// driver library listed the device, or that never came, costs that long, never the device.
// System notifications that cannot start, or that stop, leave the source watching the device
// lists once a second instead; it says so once (SystemNotificationsFailed).
#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <string>

#include "usb/DriverLibs.h"

class DeviceListWatcher;
namespace platform {
class UsbDeviceNotifications;
}

enum class DeviceChangeKind { System, DeviceLists };

// The kind for a ZTLOADER_HOTPLUG value (null or unknown: auto) and whether the system gives
// notifications here.
DeviceChangeKind ChooseDeviceChangeKind(const char* setting, bool systemNotifies);

class DeviceChangeSource : public QObject {
  Q_OBJECT
 public:
  // Starts listening at once, by the environment's choice; the device lists are those of the
  // tables of `drivers`, which the source keeps alive. `backstopMs`: how often the device lists
  // are read beside the system's notifications; 0: never.
  DeviceChangeSource(const DriverLibs& drivers, int backstopMs, QObject* parent = nullptr);
  // Every thread of the source has ended before anything of this object goes.
  ~DeviceChangeSource() override;
  DeviceChangeSource(const DeviceChangeSource&) = delete;
  DeviceChangeSource& operator=(const DeviceChangeSource&) = delete;

  // What was chosen, and what runs now: the device lists where the system's notifications
  // could not start or have stopped.
  DeviceChangeKind Chosen() const { return chosen_; }
  DeviceChangeKind Kind() const { return kind_; }
  // Why the system's notifications do not run although they were chosen; empty when they run,
  // or were not chosen.
  const std::string& SystemFailure() const { return systemFailure_; }
  // How often the device lists are read beside the system's notifications; 0: they are not.
  int BackstopMs() const { return kind_ == DeviceChangeKind::System ? backstopMs_ : 0; }
  bool Active() const { return system_ != nullptr || lists_ != nullptr; }

 signals:
  // A USB device was added, removed or changed; on this object's thread.
  void DevicesChanged();
  // The system's notifications, chosen, could not start or have stopped (the reason, English);
  // the device lists are watched instead. Once, after the event loop has taken over.
  void SystemNotificationsFailed(const QString& reason);

 private:
  void Notified();                              // on this object's thread
  void SystemEnded(const std::string& reason);  // on this object's thread
  void WatchLists(int intervalMs);              // (again) with the drivers' tables, or none

  DeviceChangeKind chosen_;
  DeviceChangeKind kind_;
  int backstopMs_;
  std::string systemFailure_;
  DriverLibs drivers_;
  std::unique_ptr<platform::UsbDeviceNotifications> system_;
  std::unique_ptr<DeviceListWatcher> lists_;
};
