#include "DeviceChangeSource.h"

#include <QMetaObject>
#include <cstdlib>
#include <cstring>
#include <string>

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

DeviceChangeSource::DeviceChangeSource(const DriverLibs& drivers, QObject* parent)
    : QObject(parent),
      kind_(ChooseDeviceChangeKind(std::getenv("ZTLOADER_HOTPLUG"),
                                   UsbDeviceNotificationsAvailable())) {
  // From a thread of the source's to this object's.
  const auto handOver = [this] {
    QMetaObject::invokeMethod(this, &DeviceChangeSource::Notified, Qt::QueuedConnection);
  };
  if (kind_ == DeviceChangeKind::System) {
    std::string error;
    system_ = UsbDeviceNotifications::Start(handOver, error);
    return;
  }
  std::vector<DeviceListWatcher::ListSource> sources;
  for (const LoadedDriver* library : {&drivers.Ftdi, &drivers.Qm}) {
    // The watcher's thread holds its own share of the table.
    sources.push_back([table = library->Table] { return ListedDeviceKeys(table.get()); });
  }
  lists_ = std::make_unique<DeviceListWatcher>(std::move(sources), handOver);
  lists_->Start();
}

DeviceChangeSource::~DeviceChangeSource() {
  // Their threads post to this object: they end first. Posted notifications go with the object.
  lists_.reset();
  system_.reset();
}

void DeviceChangeSource::Notified() {
  emit DevicesChanged();
}
