#include "DeviceChangeSource.h"

#include <QMetaObject>
#include <cstdlib>
#include <cstring>

#include "platform/UsbDeviceNotifications.h"
#include "usb/DeviceListWatcher.h"
#include "usb/ListedDevices.h"

DeviceChangeKind ChooseDeviceChangeKind(const char* setting, bool systemNotifies) {
  if (setting != nullptr &&
      (std::strcmp(setting, "udev") == 0 || std::strcmp(setting, "system") == 0)) {
    return DeviceChangeKind::System;
  }
  if (setting != nullptr && std::strcmp(setting, "poll") == 0) {
    return DeviceChangeKind::DeviceLists;
  }
  return systemNotifies ? DeviceChangeKind::System : DeviceChangeKind::DeviceLists;
}

DeviceChangeSource::DeviceChangeSource(const DriverLibs& drivers, int backstopMs, QObject* parent)
    : QObject(parent),
      chosen_(ChooseDeviceChangeKind(std::getenv("ZTLOADER_HOTPLUG"),
                                     platform::UsbDeviceNotificationsAvailable())),
      kind_(chosen_),
      backstopMs_(backstopMs),
      drivers_(drivers) {
  if (kind_ == DeviceChangeKind::System) {
    // From the notifier's thread to this object's.
    const auto changed = [this] {
      QMetaObject::invokeMethod(this, &DeviceChangeSource::Notified, Qt::QueuedConnection);
    };
    const auto ended = [this](const std::string& reason) {
      QMetaObject::invokeMethod(
          this, [this, reason] { SystemEnded(reason); }, Qt::QueuedConnection);
    };
    std::string error;
    system_ = platform::UsbDeviceNotifications::Start(changed, ended, error);
    if (system_ == nullptr) {
      // Said once the owner's event loop runs: whoever made the source is connected by then.
      QMetaObject::invokeMethod(
          this, [this, error] { SystemEnded(error); }, Qt::QueuedConnection);
      // The lists are watched from now on, not only from the report on.
      kind_ = DeviceChangeKind::DeviceLists;
      systemFailure_ = error;
    }
  }
  if (kind_ == DeviceChangeKind::DeviceLists) {
    WatchLists(DeviceListWatcher::kListIntervalMs);
  } else if (backstopMs_ > 0) {
    WatchLists(backstopMs_);
  }
}

DeviceChangeSource::~DeviceChangeSource() {
  // Their threads post to this object: they end first. Posted notifications go with the object.
  lists_.reset();
  system_.reset();
}

void DeviceChangeSource::WatchLists(int intervalMs) {
  lists_.reset();  // its thread ends before the new one starts
  std::vector<DeviceListWatcher::ListSource> sources;
  for (const LoadedDriver* library : {&drivers_.Ftdi, &drivers_.Qm}) {
    // The watcher's thread holds its own share of the table.
    sources.push_back([table = library->Table] { return ListedDeviceKeys(table.get()); });
  }
  lists_ = std::make_unique<DeviceListWatcher>(std::move(sources), [this] {
    QMetaObject::invokeMethod(this, &DeviceChangeSource::Notified, Qt::QueuedConnection);
  });
  lists_->Start(intervalMs);
}

void DeviceChangeSource::SystemEnded(const std::string& reason) {
  if (system_ != nullptr) {
    // Stopped while running: from now on the lists, once a second.
    system_.reset();
    kind_ = DeviceChangeKind::DeviceLists;
    systemFailure_ = reason;
    WatchLists(DeviceListWatcher::kListIntervalMs);
    // Notifications may have been lost before the end.
    emit DevicesChanged();
  }
  emit SystemNotificationsFailed(QString::fromStdString(reason));
}

void DeviceChangeSource::Notified() {
  emit DevicesChanged();
}
