/*
 * Turns a tracker record, or a device that could not be identified, into the TrackerInfo the
 * output shows. Every device text goes through DeviceTextToUtf8.
 */
#include "TrackerInfo.h"

#include "firmware/DeviceText.h"
#include "station/DisplayText.h"

std::string ShownDeviceText(const std::string& bytes) {
  return DeviceTextToUtf8(bytes);
}

const char* LibraryName(DriverKind driver) {
  return driver == dkFtdi ? "ftdi" : "qm";
}

TrackerInfo TrackerInfoOf(const Tracker& dev) {
  TrackerInfo t;
  t.Serial = ShownDeviceText(dev.SerialText());
  t.Library = LibraryName(dev.Driver());
  t.BootMode = dev.BootMode();
  t.Firmware = ShownDeviceText(dev.FwVersionSent());
  // Only boot mode fills the bootloader version. An unidentified device keeps the defaults: app
  // mode, empty versions, processor id 0.
  if (dev.BootMode()) t.Bootloader = ShownDeviceText(dev.BootVersionSent());
  t.ProcessorId = dev.ProcessorId();
  return t;
}

TrackerInfo TrackerInfoOf(const UnidentifiedDevice& device) {
  TrackerInfo t;
  t.Serial = ShownDeviceText(device.SerialText);
  t.Library = LibraryName(device.Driver);
  return t;
}
