// The panel that shows one device in the main window: serial number, versions, status line,
// flash button and progress bar. No behaviour of its own. Its controls are placed by their
// texts, so no text is cut or covered whatever the font and its size; the box asks for the
// width and height they need.
#pragma once

#include <QColor>
#include <QString>
#include <optional>

class QGroupBox;
class QLabel;
class QPushButton;
class QProgressBar;
class QWidget;
class PanelPlacer;

class DevicePanel {
 public:
  // The controls a panel lays out, by their texts.
  struct Controls {
    QLabel* SerialCaption;
    QLabel* Serial;
    QLabel* DevVerCaption;
    QLabel* DevVer;
    QLabel* BootVerCaption;
    QLabel* BootVer;
    QLabel* Message;
    QPushButton* Flash;
    QProgressBar* Progress;
  };

  // `devPanel` is the main window's device area, the group box's parent. Texts are UTF-8.
  DevicePanel(QWidget* devPanel, int top, const QString& serialText, const QString& bootVersionText,
              const QString& fwVersionText);
  // Takes the controls out of the window and destroys them.
  ~DevicePanel();
  DevicePanel(const DevicePanel&) = delete;
  DevicePanel& operator=(const DevicePanel&) = delete;

  // The box that holds the panel's controls; each control's object name is its member's name.
  QGroupBox* Box() const { return grpDevice; }
  QPushButton* FlashButton() const { return btnFlash; }
  // The status line; `colour` unset: the label's default text colour.
  void SetStatus(const QString& text, const std::optional<QColor>& colour);
  QString Status() const;
  void SetProgress(int percent);

 private:
  QGroupBox* grpDevice = nullptr;
  QLabel* lblSerialCaption = nullptr;
  QLabel* lblSerial = nullptr;
  QLabel* lblDevVerCaption = nullptr;
  QLabel* lblDevVer = nullptr;
  QLabel* lblBootVerCaption = nullptr;
  QLabel* lblBootVer = nullptr;
  QLabel* lblMessage = nullptr;  // the status line
  QPushButton* btnFlash = nullptr;
  QProgressBar* barProgress = nullptr;
  PanelPlacer* placer_ = nullptr;  // owned by the box
};
