// The station's one source of device-change notifications, as ZTLOADER_HOTPLUG chooses it: the
// system's notifications (udev on Linux, WM_DEVICECHANGE on Windows) where the system gives
// them, else the driver libraries' device lists read once a second (usb/DeviceListWatcher.h),
// where a change in the listed set counts as a notification. "udev" or "system" forces the
// first, "poll" the second, "auto" (or unset) picks.
#pragma once

#include <QObject>
#include <memory>

#include "usb/DriverLibs.h"

class DeviceListWatcher;
class UsbDeviceNotifications;

enum class DeviceChangeKind { System, DeviceLists };

// The kind for a ZTLOADER_HOTPLUG value (null or unknown: auto) and whether the system gives
// notifications here.
DeviceChangeKind ChooseDeviceChangeKind(const char* setting, bool systemNotifies);

class DeviceChangeSource : public QObject {
  Q_OBJECT
 public:
  // Starts listening at once, by the environment's choice; the device lists are those of the
  // tables of `drivers`, which the source keeps alive. System notifications that cannot be had
  // leave the source inactive; it says nothing.
  explicit DeviceChangeSource(const DriverLibs& drivers, QObject* parent = nullptr);
  // Every thread of the source has ended before anything of this object goes.
  ~DeviceChangeSource() override;
  DeviceChangeSource(const DeviceChangeSource&) = delete;
  DeviceChangeSource& operator=(const DeviceChangeSource&) = delete;

  DeviceChangeKind Kind() const { return kind_; }
  bool Active() const { return system_ != nullptr || lists_ != nullptr; }

 signals:
  // A USB device was added, removed or changed; on this object's thread.
  void DevicesChanged();

 private:
  void Notified();  // on this object's thread

  DeviceChangeKind kind_;
  std::unique_ptr<UsbDeviceNotifications> system_;
  std::unique_ptr<DeviceListWatcher> lists_;
};
