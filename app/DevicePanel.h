// The panel that shows one device in the main window: serial number, versions, status line,
// flash button and progress bar. No behaviour of its own.
#pragma once

#include <QString>

class QGroupBox;
class QLabel;
class QPushButton;
class QProgressBar;
class QWidget;

class DevicePanel {
 public:
  // `devPanel` is the main window's device area, the group box's parent. Texts are UTF-8.
  DevicePanel(QWidget* devPanel, int top, const QString& serialText, const QString& bootVersionText,
              const QString& fwVersionText);
  // Takes the controls out of the window and destroys them.
  ~DevicePanel();
  DevicePanel(const DevicePanel&) = delete;
  DevicePanel& operator=(const DevicePanel&) = delete;

  QGroupBox* GroupBox = nullptr;
  QLabel* lblSerialCaption = nullptr;
  QLabel* lblSerial = nullptr;
  QLabel* lblDevVerCaption = nullptr;
  QLabel* lblDevVer = nullptr;
  QLabel* lblBootVerCaption = nullptr;
  QLabel* lblBootVer = nullptr;
  QLabel* lblMessage = nullptr;
  QPushButton* btnFlash = nullptr;
  QProgressBar* ProgressBar = nullptr;
};
