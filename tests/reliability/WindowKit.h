// The real main window, offscreen, against the emulated bench, for reliability cases: a fresh
// bench and an executable directory of its own per test, and what a user sees of each device.
#pragma once

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QColor>
#include <QLabel>
#include <QLocalSocket>
#include <QPalette>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/DevicePanel.h"
#include "app/LogPane.h"
#include "app/MainWindow.h"
#include "emulator/EmuControl.h"
#include "station/InstanceLock.h"
#include "tests/support/WaitUntil.h"

inline const QColor kGreenText(0, 128, 0);
inline const QColor kRedText(255, 0, 0);
inline const QString kFlashDoneStatus = QStringLiteral("Обновление прошивки завершено успешно");
inline const QString kFlashDoneLine = QStringLiteral("Прошивка завершена успешно");

// Whether the window of a program whose runtime directory is `runtimeDir` answers a second
// start's request to come forward: its event loop runs, and with it the handler that turns
// SIGTERM into a close (installed before the window is made). Before that, SIGTERM would simply
// kill it.
inline bool InstanceAnswers(const QString& runtimeDir) {
  QLocalSocket socket;
  socket.connectToServer(runtimeDir + QStringLiteral("/") + QLatin1String(kInstanceMutexName));
  if (!socket.waitForConnected(1000)) return false;
  socket.write("RESTORE\n");
  if (!socket.waitForBytesWritten(1000)) return false;
  QByteArray answer;
  while (!answer.contains('\n') && socket.waitForReadyRead(1000)) answer += socket.readAll();
  return answer == "OK\n";
}

class WindowCase : public ::testing::Test {
 protected:
  void SetUp() override {
    ztemu::Reset();
    ASSERT_TRUE(dir.isValid());
  }
  void TearDown() override {
    form.reset();
    ztemu::Reset();
  }

  MainWindow& Open(bool autoFlash) {
    form = std::make_unique<MainWindow>(QStringList());
    form->ExeDirPreset = dir.path() + u'/';
    form->show();
    form->cbAutoWrite->setChecked(autoFlash);
    return *form;
  }

  // The first scan (or the one after a notification) has run and been taken in.
  bool WaitForScan(int timeoutMs) {
    return WaitUntil([&] { return !form->Poller.ScanPending() && !form->Poller.Scanning(); },
                     timeoutMs);
  }
  bool Flashing() const {
    for (const DevEntry* dev : form->Poller.Devices())
      if (form->Poller.Flashing(dev)) return true;
    return false;
  }
  bool WaitForFlashes(int timeoutMs) {
    return WaitUntil([&] { return !Flashing(); }, timeoutMs);
  }

  DevEntry* Record(int32_t serial) const {
    for (DevEntry* dev : form->Poller.Devices())
      if (dev->Serial == serial) return dev;
    return nullptr;
  }

  // The log lines of one device (its prefix stripped) with their colours.
  struct ShownLine {
    QString Text;
    QColor Colour;
  };
  std::vector<ShownLine> DeviceLines(int32_t serial) const {
    const QString prefix = QStringLiteral("Прибор %1\t").arg(serial, 7);
    std::vector<ShownLine> lines;
    for (qint64 i = 0; i < form->reLog->LineCount(); ++i) {
      const QString text = form->reLog->LineText(i);
      if (text.startsWith(prefix))
        lines.push_back({text.mid(prefix.size()), form->reLog->LineColour(i)});
    }
    return lines;
  }
  // The window told the user that the device's flash succeeded: a green status, the success
  // status text, or the success line (or any green line) in the log.
  bool ShowsSuccess(const DevEntry* dev) const {
    if (Status(dev) == kFlashDoneStatus || StatusColour(dev) == kGreenText) return true;
    for (const ShownLine& line : DeviceLines(dev->Serial)) {
      if (line.Text.endsWith(kFlashDoneLine) || line.Colour == kGreenText) return true;
    }
    return false;
  }

  QString Status(const DevEntry* dev) const { return form->PanelOf(dev)->lblMessage->text(); }
  QColor StatusColour(const DevEntry* dev) const {
    return form->PanelOf(dev)->lblMessage->palette().color(QPalette::WindowText);
  }

  QTemporaryDir dir;
  std::unique_ptr<MainWindow> form;
};
