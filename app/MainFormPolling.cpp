// Device polling as the window shows it: hot-plug notifications and DevTimer go to the poller,
// and what its scans change becomes log lines and device panels.
#include <QPushButton>
#include <algorithm>

#include "DevGroup.h"
#include "DisplayText.h"
#include "MainForm.h"

namespace {

constexpr int kPanelTopStep = 80;  // top position handed to a new panel, per record
constexpr int kPanelPitch = 96;    // a panel's 90 pixels and its margins
constexpr int kEmptyDevPanelHeight = 90;

}  // namespace

void TMainForm::WMDeviceChange() {
  Poller.WMDeviceChange();
}

void TMainForm::DevTimerTimer() {
  Poller.DevTimerTimer();
}

void TMainForm::StartScan() {
  if (Closing()) return;
  Poller.StartScan();
}

void TMainForm::ScanFailed(const TScanFailure& failure) {
  LogDevMsg(lkError, 0, "(% 6d)Ошибка %d поиске новых устройств. Последний код ответа прибора %d",
            failure.Elapsed, failure.ErrorCode, failure.LastAnswer);
}

void TMainForm::DeviceGone(TDevEntry& dev) {
  LogDevMsg(lkNormal, dev.Serial, "Прибор отключен");
  // The device area keeps no room for the panel that goes with the record.
  UpdateDevPanelHeight();
}

void TMainForm::DeviceAdded(TDevEntry& dev) {
  LogDevMsg(lkNormal, dev.Serial, "Прибор подключен");
  CreateDevPanel(&dev);

  const std::string fwText = Text8ToUtf8(dev.FwVersion.GetVersionText());
  LogDevMsg(lkNormal, dev.Serial, "Версия прошивки %s", fwText.c_str());
  if (dev.BootMode) {
    const std::string bootText = Text8ToUtf8(dev.BootVersion.GetVersionText());
    LogMsg(lkNormal, "Версия загрузчика %s", bootText.c_str());
  }
  LogDevMsg(lkNormal, dev.Serial, "Идентификатор процессора 0x%08X", dev.ProcessorId);
  LogDevMsg(lkNormal, dev.Serial, "Режим работы - %s", dev.BootMode ? "Загрузчик" : "Прошивка");
  if (!dev.BootMode && dev.NeedReconnect) {
    SetDevStatus(&dev, QStringLiteral("Отключите прибор и подключите заново."), lkSuccess);
  }
}

void TMainForm::ScanEnded() {
  UpdateDevPanelHeight();
}

void TMainForm::UpdateDevPanelHeight() {
  DevPanel->setMinimumHeight(DevList.empty() ? kEmptyDevPanelHeight
                                             : kPanelPitch * static_cast<int>(DevList.size()));
}

void TMainForm::CreateDevPanel(TDevEntry* dev) {
  // As many steps as records up to and including this one.
  const auto position = std::find(DevList.begin(), DevList.end(), dev) - DevList.begin();
  const int top = kPanelTopStep * static_cast<int>(position + 1);
  const QString bootText = dev->BootMode ? FromText8(dev->BootVersion.GetVersionText()) : QString();
  auto panel =
      std::make_unique<TDEZezazoDevGroup>(DevPanel, top, QString::number(dev->Serial), bootText,
                                          FromText8(dev->FwVersion.GetVersionText()));
  QPushButton* button = panel->btnFlash;
  dev->Panel = std::move(panel);
  button->setEnabled(dev->BootMode);
  connect(button, &QPushButton::clicked, this, [this, button] { DevButtonClick(button); });
}
