// Device polling as the window shows it: hot-plug notifications go to the poller,
// and what its scans change becomes log lines and device panels.
#include <QPushButton>
#include <algorithm>

#include "DevGroup.h"
#include "MainForm.h"
#include "firmware/DeviceText.h"
#include "station/DisplayText.h"
#include "station/EventLines.h"

namespace {

constexpr int kPanelTopStep = 80;  // top position handed to a new panel, per record
constexpr int kPanelPitch = 96;    // a panel's 90 pixels and its margins
constexpr int kEmptyDevPanelHeight = 90;

}  // namespace

void TMainForm::WMDeviceChange() {
  Poller.WMDeviceChange();
}

void TMainForm::StartScan() {
  if (Closing()) return;
  Poller.StartScan();
}

void TMainForm::ScanFailed(const TScanFailure& failure) {
  LogEventLine(ScanFailedLine(failure));
}

void TMainForm::DeviceGone(TDevEntry& dev) {
  LogEventLine(DeviceGoneLine(dev));
  panels_.erase(&dev);
  // The device area keeps no room for the panel that went with the record.
  UpdateDevPanelHeight();
}

void TMainForm::DeviceForgotten(TDevEntry& dev) {
  panels_.erase(&dev);
}

TDEZezazoDevGroup* TMainForm::PanelOf(const TDevEntry* dev) const {
  const auto it = panels_.find(dev);
  return it == panels_.end() ? nullptr : it->second.get();
}

void TMainForm::DeviceAdded(TDevEntry& dev) {
  // "Прибор подключен", the panel, then what identification found: the window's order.
  const std::vector<TEventLine> lines = DeviceAddedLines(dev);
  LogEventLine(lines.front());
  CreateDevPanel(&dev);
  for (size_t i = 1; i < lines.size(); ++i) LogEventLine(lines[i]);
  if (!dev.BootMode && dev.NeedReconnect) {
    SetDevStatus(&dev, QStringLiteral("Отключите прибор и подключите заново."), lkSuccess);
  }
}

void TMainForm::ScanEnded() {
  UpdateDevPanelHeight();
}

void TMainForm::UpdateDevPanelHeight() {
  const TDevList& devices = Poller.Devices();
  DevPanel->setMinimumHeight(devices.empty() ? kEmptyDevPanelHeight
                                             : kPanelPitch * static_cast<int>(devices.size()));
}

void TMainForm::CreateDevPanel(TDevEntry* dev) {
  // As many steps as records up to and including this one.
  const TDevList& devices = Poller.Devices();
  const auto position = std::find(devices.begin(), devices.end(), dev) - devices.begin();
  const int top = kPanelTopStep * static_cast<int>(position + 1);
  const QString bootText =
      dev->BootMode ? FromText8(ReplaceControlBytes(dev->BootVersion.GetVersionText())) : QString();
  auto panel = std::make_unique<TDEZezazoDevGroup>(
      DevPanel, top, QString::number(dev->Serial), bootText,
      FromText8(ReplaceControlBytes(dev->FwVersion.GetVersionText())));
  QPushButton* button = panel->btnFlash;
  panels_[dev] = std::move(panel);
  button->setEnabled(dev->BootMode);
  connect(button, &QPushButton::clicked, this, [this, button] { DevButtonClick(button); });
}
