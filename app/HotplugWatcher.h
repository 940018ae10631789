// Notifications that the set of USB devices has changed, from a udev monitor on subsystem "usb".
#pragma once

#include <QObject>

class QSocketNotifier;
struct udev;
struct udev_monitor;

class THotplugWatcher : public QObject {
  Q_OBJECT
 public:
  // Starts listening at once. Without udev (a container, no netlink socket) it stays inactive
  // and says nothing: the program then sees only the devices present at its first scan and
  // those found by later scans for other reasons.
  explicit THotplugWatcher(QObject* parent = nullptr);
  ~THotplugWatcher() override;
  THotplugWatcher(const THotplugWatcher&) = delete;
  THotplugWatcher& operator=(const THotplugWatcher&) = delete;

  bool Active() const { return notifier_ != nullptr; }

 signals:
  // A USB device was added, removed or changed.
  void DevicesChanged();

 private:
  void ReadEvents();

  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  QSocketNotifier* notifier_ = nullptr;
};
