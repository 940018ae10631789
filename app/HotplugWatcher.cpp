/*
 * Reports changes to the set of USB devices through one signal. The source is picked at
 * construction from two options. One is a udev netlink monitor whose socket a QSocketNotifier
 * watches on this thread. The other is a DeviceListWatcher that reads the dkFtdi and dkQm device
 * key lists on its own thread and posts each change back here. A list change that arrives while
 * the scanning callback holds is retried by a single-shot timer until the callback no longer
 * holds. The destructor stops the list thread before releasing the udev objects.
 */
#include "HotplugWatcher.h"

#include <libudev.h>
#include <unistd.h>

#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdlib>
#include <cstring>

#include "usb/DeviceListWatcher.h"
#include "usb/ListedDevices.h"

namespace {

// The control socket every running udev daemon keeps.
constexpr char kUdevControlPath[] = "/run/udev/control";

// Only add, remove and change count. Other actions, and a missing action, are ignored.
bool IsDeviceSetChange(const char* action) {
  if (action == nullptr) return false;
  return std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0 ||
         std::strcmp(action, "change") == 0;
}

}  // namespace

HotplugSource ChooseHotplugSource(const char* setting, bool udevDaemonRuns) {
  if (setting != nullptr && std::strcmp(setting, "udev") == 0) return HotplugSource::Udev;
  if (setting != nullptr && std::strcmp(setting, "poll") == 0) return HotplugSource::DeviceLists;
  // The comparison is exact. Any other setting, including null, "auto", "UDEV" or a misspelt
  // value, falls back to the daemon check. "poll" uses the lists even with udev running; "udev"
  // uses udev even without it.
  return udevDaemonRuns ? HotplugSource::Udev : HotplugSource::DeviceLists;
}

HotplugWatcher::HotplugWatcher(std::function<bool()> scanning, QObject* parent)
    : QObject(parent),
      source_(ChooseHotplugSource(std::getenv("ZTLOADER_HOTPLUG"),
                                  ::access(kUdevControlPath, F_OK) == 0)) {
  if (source_ == HotplugSource::Udev) {
    StartUdev();
    return;
  }
  // The udev path has already returned, so there scanning_ and heldChange_ stay empty and never
  // hold anything back.
  scanning_ = std::move(scanning);
  heldChange_ = new QTimer(this);
  heldChange_->setSingleShot(true);
  heldChange_->setInterval(kHeldChangeRetryMs);
  connect(heldChange_, &QTimer::timeout, this, &HotplugWatcher::ListsChanged);
  lists_ = std::make_unique<DeviceListWatcher>(
      std::vector<DeviceListWatcher::ListSource>{[] { return ListedDeviceKeys(dkFtdi); },
                                                 [] { return ListedDeviceKeys(dkQm); }},
      // From the lists' thread to this one.
      [this] {
        QMetaObject::invokeMethod(this, &HotplugWatcher::ListsChanged, Qt::QueuedConnection);
      });
  lists_->Start();
}

void HotplugWatcher::ListsChanged() {
  if (scanning_ && scanning_()) {
    // Restarting the single-shot timer re-enters this method after 100 ms. Several changes during
    // one scan collapse into one pending retry, so one signal follows the scan.
    heldChange_->start();
    return;
  }
  emit DevicesChanged();
}

void HotplugWatcher::StartUdev() {
  udev_ = udev_new();
  // On any failure here notifier_ stays null, so Active() reports false and no signal is ever
  // emitted.
  if (udev_ == nullptr) return;
  monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
  if (monitor_ == nullptr ||
      udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor_) < 0) {
    return;  // the destructor releases what was made
  }
  const int fd = udev_monitor_get_fd(monitor_);
  if (fd < 0) return;
  notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &HotplugWatcher::ReadEvents);
}

HotplugWatcher::~HotplugWatcher() {
  // Its thread posts to this object: it ends first. Posted notifications go with the object.
  lists_.reset();
  // The notifier goes before the monitor whose descriptor it watches.
  delete notifier_;
  notifier_ = nullptr;
  if (monitor_ != nullptr) udev_monitor_unref(monitor_);
  if (udev_ != nullptr) udev_unref(udev_);
}

void HotplugWatcher::ReadEvents() {
  // The monitor socket is non-blocking: take every queued event, report the batch once.
  bool changed = false;
  // receive_device returns null once the queue is empty, which ends the loop. Each device is
  // unreferenced whether it counted or not.
  while (udev_device* device = udev_monitor_receive_device(monitor_)) {
    if (IsDeviceSetChange(udev_device_get_action(device))) changed = true;
    udev_device_unref(device);
  }
  if (changed) emit DevicesChanged();
}
