// Device polling as the window shows it: hot-plug notifications go to the poller,
// and what its scans change becomes log lines and device panels.
#include <QPushButton>
#include <algorithm>

#include "DevicePanel.h"
#include "MainWindow.h"
#include "firmware/DeviceText.h"
#include "station/DisplayText.h"
#include "station/EventLines.h"

namespace {

constexpr int kPanelTopStep = 80;  // top position handed to a new panel, per record
constexpr int kPanelPitch = 96;    // a panel's 90 pixels and its margins
constexpr int kEmptyDevPanelHeight = 90;

}  // namespace

void MainWindow::DeviceListChanged() {
  Poller.DeviceListChanged();
}

void MainWindow::StartScan() {
  if (Closing()) return;
  Poller.StartScan();
}

void MainWindow::DeviceNotIdentified(const UnidentifiedDevice& device) {
  // In red under its own serial; the others of its scan are taken in, and the poller tries it
  // again by itself. The same failure again was said already.
  if (!device.Repeated) LogLine(DeviceNotIdentifiedLine(device));
}

void MainWindow::FtdiDeviceHeld() {
  // In red, once while it stays held; the FTDI trackers beside it are taken in as ever.
  LogLine(FtdiDeviceHeldLine());
}

void MainWindow::DeviceGone(const DevEntry& dev) {
  LogLine(DeviceGoneLine(dev));
  panels_.erase(&dev);
  // The device area keeps no room for the panel that went with the record.
  UpdateDevPanelHeight();
}

void MainWindow::DeviceForgotten(const DevEntry& dev) {
  panels_.erase(&dev);
}

DevicePanel* MainWindow::PanelOf(const DevEntry* dev) const {
  const auto it = panels_.find(dev);
  return it == panels_.end() ? nullptr : it->second.get();
}

void MainWindow::DeviceAdded(const DevEntry& dev) {
  // "Прибор подключен", the panel, then what identification found: the window's order.
  const std::vector<EventLine> lines = DeviceAddedLines(dev);
  LogLine(lines.front());
  CreateDevPanel(&dev);
  // The device area has room for it at once: the scan's other devices may take their time.
  UpdateDevPanelHeight();
  for (size_t i = 1; i < lines.size(); ++i) LogLine(lines[i]);
  if (!dev.BootMode && dev.NeedReconnect) {
    SetDevStatus(&dev, QStringLiteral("Отключите прибор и подключите заново."), lkSuccess);
  }
}

void MainWindow::ScanEnded() {
  UpdateDevPanelHeight();
}

void MainWindow::UpdateDevPanelHeight() {
  const DevList& devices = Poller.Devices();
  pnlDeviceList->setMinimumHeight(devices.empty() ? kEmptyDevPanelHeight
                                                  : kPanelPitch * static_cast<int>(devices.size()));
}

void MainWindow::CreateDevPanel(const DevEntry* dev) {
  // As many steps as records up to and including this one.
  const DevList& devices = Poller.Devices();
  const auto position = std::find(devices.begin(), devices.end(), dev) - devices.begin();
  const int top = kPanelTopStep * static_cast<int>(position + 1);
  const QString bootText =
      dev->BootMode ? FromDeviceText(dev->BootVersion.GetVersionText()) : QString();
  auto panel =
      std::make_unique<DevicePanel>(pnlDeviceList, top, FromDeviceText(dev->SerialText), bootText,
                                    FromDeviceText(dev->FwVersion.GetVersionText()));
  QPushButton* button = panel->FlashButton();
  panels_[dev] = std::move(panel);
  button->setEnabled(dev->BootMode);
  connect(button, &QPushButton::clicked, this, [this, button] { DeviceButtonClicked(button); });
}
