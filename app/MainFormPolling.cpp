// Device polling: a hot-plug notification restarts the one-shot DevTimer, the timer starts a
// scan, and the scan's end-of-run handler brings DevList in step with the devices present.
#include <QCheckBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <vector>

#include "DisplayText.h"
#include "MainForm.h"
#include "usb/DevGroup.h"
#include "usb/ReadVersion.h"

namespace {

constexpr int kPanelTopStep = 80;  // top position handed to a new panel, per record
constexpr int kPanelPitch = 96;    // a panel's 90 pixels and its margins
constexpr int kEmptyDevPanelHeight = 90;

}  // namespace

void TMainForm::WMDeviceChange() {
  // Restarting counts the 100 ms anew, so a burst of notifications gives one scan.
  DevTimer->stop();
  DevTimer->start();
}

void TMainForm::DevTimerTimer() {
  DevTimer->stop();
  StartScan();
}

void TMainForm::StartScan() {
  if (ScanThread != nullptr || Closing()) return;
  auto* scan = new TReadVersion(*this);
  ScanThread = scan;
  connect(scan, &QThread::finished, this, [this, guard = QPointer<TReadVersion>(scan)] {
    // Null when shutdown has already waited for the scan and freed it.
    if (guard.isNull()) return;
    ScanTerminated(guard.data());
    guard->deleteLater();
  });
  scan->start(QThread::NormalPriority);
}

void TMainForm::ScanTerminated(TReadVersion* scan) {
  if (scan->ErrorCode != 0) {
    LogDevMsg(lkError, 0, "(% 6d)Ошибка %d поиске новых устройств. Последний код ответа прибора %d",
              scan->Elapsed, scan->ErrorCode, scan->LastAnswer);
    ScanThread = nullptr;
    return;  // the records left in FoundList go with the thread
  }

  {
    std::lock_guard<std::mutex> lock(DevListLock);
    std::vector<TDevEntry*> gone;
    for (TDevEntry* dev : DevList) {
      if (dev->Disconnected && dev->WriteThread.load() == nullptr) gone.push_back(dev);
    }
    for (TDevEntry* dev : gone) {
      LogDevMsg(lkNormal, dev->Serial, "Прибор отключен");
      DevList.Remove(dev);  // its panel with it
    }

    TDevList found;
    found.swap(scan->FoundList);
    while (!found.empty()) {
      TDevEntry* dev = DevList.push_back(found.Take(found[0]));
      LogDevMsg(lkNormal, dev->Serial, "Прибор подключен");
      CreateDevPanel(dev);

      const std::string fwText = Text8ToUtf8(dev->FwVersion.GetVersionText());
      LogDevMsg(lkNormal, dev->Serial, "Версия прошивки %s", fwText.c_str());
      if (dev->BootMode) {
        const std::string bootText = Text8ToUtf8(dev->BootVersion.GetVersionText());
        LogMsg(lkNormal, "Версия загрузчика %s", bootText.c_str());
      }
      LogDevMsg(lkNormal, dev->Serial, "Идентификатор процессора 0x%08X", dev->ProcessorId);
      LogDevMsg(lkNormal, dev->Serial, "Режим работы - %s",
                dev->BootMode ? "Загрузчик" : "Прошивка");
      if (!dev->BootMode && dev->NeedReconnect) {
        SetDevStatus(dev, QStringLiteral("Отключите прибор и подключите заново."), lkSuccess);
      }
      // Starting a flash neither waits nor takes the lock, so it may run under it.
      if (dev->BootMode && cbAutoWrite->isChecked()) dev->Panel->btnFlash->click();
    }
  }

  UpdateDevPanelHeight();
  ScanThread = nullptr;
}

void TMainForm::UpdateDevPanelHeight() {
  DevPanel->setMinimumHeight(DevList.empty() ? kEmptyDevPanelHeight
                                             : kPanelPitch * static_cast<int>(DevList.size()));
}

void TMainForm::CreateDevPanel(TDevEntry* dev) {
  const int top = kPanelTopStep * static_cast<int>(DevList.size());
  const QString bootText = dev->BootMode ? FromText8(dev->BootVersion.GetVersionText()) : QString();
  dev->Panel = new TDEZezazoDevGroup(DevPanel, top, QString::number(dev->Serial), bootText,
                                     FromText8(dev->FwVersion.GetVersionText()));
  QPushButton* button = dev->Panel->btnFlash;
  button->setEnabled(dev->BootMode);
  connect(button, &QPushButton::clicked, this, [this, button] { DevButtonClick(button); });
}
