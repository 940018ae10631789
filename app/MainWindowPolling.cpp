// Device polling as the window shows it: what the poller's scans change becomes log lines and
// device panels.
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <climits>

#include "DevicePanel.h"
#include "MainWindow.h"
#include "firmware/DeviceText.h"
#include "station/DisplayText.h"
#include "station/EventLines.h"

namespace {

constexpr int kPanelTopStep = 80;  // top position handed to a new panel, per tracker
constexpr int kPanelPitch = 96;    // a panel's 90 pixels and its margins
constexpr int kEmptyDevPanelHeight = 90;
constexpr int kScreenEdgePx =
    40;  // a window widened for its panels keeps this off the screen's width

}  // namespace

void MainWindow::DeviceNotificationsFailed(const std::string& reason) {
  // Trackers are still seen, a second late at most: a line, not an error.
  LogMsg(LineKind::Normal,
         "Уведомления системы об устройствах USB недоступны (%s): список устройств проверяется "
         "раз в секунду",
         reason.c_str());
}

void MainWindow::KeepAwakeUnavailable(const std::string& reason) {
  LogMsg(LineKind::Normal, "Компьютер может уснуть во время прошивки: запрет сна недоступен (%s)",
         reason.c_str());
}

void MainWindow::DeviceNotIdentified(const UnidentifiedDevice& device) {
  // In red under its own serial, after what its identification said; the others of its scan
  // are taken in, and the poller tries it again by itself. The same failure again was said
  // already.
  const std::vector<EventLine> lines = identificationLines_.NotIdentified(device);
  if (device.Repeated) return;
  for (const EventLine& line : lines) LogLine(line);
}

void MainWindow::FtdiDeviceHeld() {
  // In red, once while it stays held; the FTDI trackers beside it are taken in as ever.
  LogLine(FtdiDeviceHeldLine());
}

void MainWindow::DeviceGone(const Tracker& dev) {
  LogLine(DeviceGoneLine(dev));
  panels_.erase(dev);
  // The device area keeps no room for the panel that went with the tracker.
  UpdateDevPanelHeight();
}

void MainWindow::DeviceForgotten(const Tracker& dev) {
  panels_.erase(dev);
}

DevicePanel* MainWindow::PanelOf(const Tracker& dev) const {
  const auto it = panels_.find(dev);
  return it == panels_.end() ? nullptr : it->second.get();
}

void MainWindow::DeviceAdded(const Tracker& dev) {
  // "Прибор подключен", the panel, then what its identification said and found, in the order
  // it happened.
  const std::vector<EventLine> lines = identificationLines_.Added(dev);
  LogLine(lines.front());
  CreateDevPanel(dev);
  // The device area has room for it at once: the scan's other devices may take their time.
  UpdateDevPanelHeight();
  for (size_t i = 1; i < lines.size(); ++i) LogLine(lines[i]);
  if (!dev.BootMode() && dev.NeedReconnect()) {
    SetDevStatus(dev, QStringLiteral("Отключите прибор и подключите заново."), LineKind::Success);
  } else if (!dev.BootMode()) {
    // The application did not restart into its bootloader (refused, or no answer): the log says
    // why; the panel says that it cannot be flashed so.
    SetDevStatus(dev, QStringLiteral("Загрузчик не запущен"), LineKind::Error);
  }
}

void MainWindow::ScanEnded() {
  UpdateDevPanelHeight();
}

void MainWindow::UpdateDevPanelHeight() {
  const std::vector<Tracker> devices = Poller.Devices();
  // Panels grow with their texts (a large font, a long serial): the area has room for them all.
  const QLayout* stack = panelColumn_->layout();
  const QSize panels = stack != nullptr ? stack->minimumSize() : QSize();
  panelColumn_->setMinimumHeight(
      std::max(panels.height(), devices.empty() ? kEmptyDevPanelHeight
                                                : kPanelPitch * static_cast<int>(devices.size())));
  // The window widens for the widest panel, as far as the screen allows; a narrower window
  // scrolls the device area sideways rather than cut a text.
  const int screenWidth = screen() != nullptr ? screen()->availableGeometry().width() : INT_MAX;
  const int scrollBar = deviceScrollArea_->verticalScrollBar()->sizeHint().width();
  deviceScrollArea_->setMinimumWidth(
      std::min(panels.width() + scrollBar, screenWidth - kScreenEdgePx));
}

void MainWindow::CreateDevPanel(const Tracker& dev) {
  // As many steps as trackers up to and including this one.
  const std::vector<Tracker> devices = Poller.Devices();
  const auto position = std::find(devices.begin(), devices.end(), dev) - devices.begin();
  const int top = kPanelTopStep * static_cast<int>(position + 1);
  const QString bootText =
      dev.BootMode() ? FromDeviceText(dev.BootVersion().GetVersionText()) : QString();
  auto panel =
      std::make_unique<DevicePanel>(panelColumn_, top, FromDeviceText(dev.SerialText()), bootText,
                                    FromDeviceText(dev.FwVersion().GetVersionText()));
  QPushButton* button = panel->FlashButton();
  panels_[dev] = std::move(panel);
  button->setEnabled(dev.BootMode());
  connect(button, &QPushButton::clicked, this, [this, button] { DeviceButtonClicked(button); });
}
