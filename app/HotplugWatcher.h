// Notifications that the set of USB devices has changed. Where a udev daemon runs they come from
// a udev monitor on subsystem "usb"; where none runs (containers, some WSL set-ups: no
// /run/udev/control) from the driver libraries' device lists, read once a second
// (usb/DeviceListWatcher.h). ZTLOADER_HOTPLUG=udev|poll|auto forces either; auto is the default.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;
class QTimer;
class DeviceListWatcher;
struct udev;
struct udev_monitor;

enum class HotplugSource { Udev, DeviceLists };

// The source for a ZTLOADER_HOTPLUG value (null or unknown: auto) and whether a udev daemon runs.
HotplugSource ChooseHotplugSource(const char* setting, bool udevDaemonRuns);

class HotplugWatcher : public QObject {
  Q_OBJECT
 public:
  static constexpr int kHeldChangeRetryMs = 100;

  // Starts listening at once, by the environment's choice. A change that the device lists show
  // while `scanning` holds (asked on this object's thread) is told once it no longer does: that
  // scan may have listed before the change, and a notification that comes during a scan starts
  // none. A udev monitor that cannot be made (no netlink socket) stays inactive and says nothing.
  explicit HotplugWatcher(std::function<bool()> scanning, QObject* parent = nullptr);
  // The device lists' thread has ended before anything of this object goes.
  ~HotplugWatcher() override;
  HotplugWatcher(const HotplugWatcher&) = delete;
  HotplugWatcher& operator=(const HotplugWatcher&) = delete;

  HotplugSource Source() const { return source_; }
  bool Active() const { return notifier_ != nullptr || lists_ != nullptr; }

 signals:
  // A USB device was added, removed or changed. Emitted on this object's thread, whichever
  // source noticed it.
  void DevicesChanged();

 private:
  void StartUdev();
  void ReadEvents();
  void ListsChanged();  // on this object's thread

  HotplugSource source_;
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  QSocketNotifier* notifier_ = nullptr;
  std::unique_ptr<DeviceListWatcher> lists_;
  std::function<bool()> scanning_;
  QTimer* heldChange_ = nullptr;  // a change of the lists waits for the scan to end
};
