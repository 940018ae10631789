// The main window: controls, start-up, shutdown, log, settings, device polling, flashing control
// and image loading. The operations are split over MainWindow*.cpp by concern.
#pragma once

#include <QString>
#include <QWidget>
#include <chrono>
#include <cstdarg>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "CommandLine.h"
#include "firmware/FirmwareBlock.h"
#include "firmware/FirmwareVersion.h"
#include "station/DevicePoller.h"
#include "station/EventLine.h"
#include "station/FileLocations.h"
#include "station/IdentificationLines.h"
#include "station/LogFile.h"
#include "station/RunImage.h"

class QCheckBox;
class IniFile;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QSplitter;
class QTimer;
struct MissingDriver;
class LogPane;
class DevicePanel;

class MainWindow : public QWidget, public PollerFrontEnd {
  Q_OBJECT
 public:
  // `args`: the command-line arguments without the program's own path, as the system gave their
  // bytes (a file name need not be valid UTF-8), or as texts.
  explicit MainWindow(const QList<QByteArray>& args, QWidget* parent = nullptr);
  explicit MainWindow(const QStringList& args, QWidget* parent = nullptr);
  ~MainWindow() override;

  // ---- members added in code
  // The station behind the window: it owns the device list, the scan timer, the scan and the
  // runs; the window shows what it is told and asks the rest.
  DevicePoller Poller{*this};
  bool ExternFirmware = false;
  bool ResourceFirmwareLoaded = false;
  // The command line's firmware file: its bytes are opened while the box still shows its name.
  CommandLineOptions CommandLine;
  // When not empty, the settings and the log files go to this directory (ending in '/') instead
  // of their places by the executable. Lets tests keep theirs apart; set before showing.
  QString ExeDirPreset;
  FirmwareVersion LoadedVersion;

  // ---- start-up and shutdown (MainWindow.cpp)
  void StartUp();
  void Shutdown();         // runs once: from closeEvent, or from the destructor if never closed
  void RestoreAndFocus();  // a second instance asked us to come forward
  // A later start named this image file (its absolute path's bytes). In external-file mode it
  // goes into the file box and is loaded as "Прочитать" loads it: true. The built-in image stays
  // for the life of the program: false, nothing changed.
  bool TakeImageFile(const QByteArray& path);
  // True from the start of Shutdown on: no scan or flash starts any more.
  bool Closing() const { return destroyed_; }

  // ---- log (MainWindowLog.cpp)
  // `happened`: the moment a worker's line tells of; unset: now.
  void AddLogLine(LineKind kind, const QString& line,
                  std::optional<std::chrono::system_clock::time_point> happened = std::nullopt);
  void LogMsg(LineKind kind, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void SetDevStatus(const Tracker& dev, const QString& text, LineKind kind);
  void WriteLogFile(const QString& line,
                    std::optional<std::chrono::system_clock::time_point> happened);
  void ColorLogRange(qint64 start, qint64 length, const QColor& colour);
  // The daily log file (Logs/ under FileDirs().LogParentDir); tests give it their own clock.
  LogFile DailyLog;

  // ---- settings (MainWindowSettings.cpp)
  // Where the settings file and Logs/ are: beside the executable, or, for an installed copy, in
  // the user's XDG directories; ExeDirPreset when set. Resolved at first use.
  const FileLocations& FileDirs();
  void LoadSettings();
  bool SaveSettings();  // false when the file could not be written (reported)
  // The desktop that stored window positions are checked against; when empty, all screens
  // together. Tests set a desktop of their own.
  QRect SettingsDesktop;

  // ---- device polling (MainWindowPolling.cpp)
  void CreateDevPanel(const Tracker& dev);
  // The panel that shows a tracker; null when it has none.
  DevicePanel* PanelOf(const Tracker& dev) const;
  // The log pane.
  LogPane& Log() { return *logPane_; }
  const LogPane& Log() const { return *logPane_; }

  // ---- flashing control (MainWindowFlash.cpp)
  void DeviceButtonClicked(QPushButton* button);
  void StartFlash(const Tracker& dev);
  void SetDevProgress(const Tracker& dev, int percent);
  void ChooseImageFile();
  void LoadChosenImage();
  // The image every run writes, as the command line chose it (MainWindowFirmware.cpp).
  void ChooseImageSource();

  // ---- PollerFrontEnd: what the poller asks and tells
  // A line with the prefix of its device, in the pane and the daily file.
  void LogLine(const EventLine& line) override;
  bool LoadFirmware(FirmwareBlockList& blocks, FirmwareVersion& version) override;
  void DeviceAdded(const Tracker& dev) override;
  void DeviceNotIdentified(const UnidentifiedDevice& device) override;
  void FtdiDeviceHeld() override;
  void DeviceGone(const Tracker& dev) override;
  void DeviceForgotten(const Tracker& dev) override;
  void ScanEnded() override;
  void FlashStarted(const Tracker& dev) override;
  void FlashAlreadyRunning(const Tracker& dev) override;
  void FlashProgress(const Tracker& dev, int percent) override { SetDevProgress(dev, percent); }
  void FlashEnded(const Tracker& dev, const RunResult& result) override;
  void FlashReleased(const Tracker& dev) override;
  void DeviceNotificationsFailed(const std::string& reason) override;
  void KeepAwakeUnavailable(const std::string& reason) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The controls, each named by what it is and what it shows. Their object names (quoted beside
  // each, set where the control is made) are the layout's, which tools and tests find the
  // controls by: they stay as they are whatever the members are called.
  QGroupBox* fileGroup_ = nullptr;           // "GroupBox1"
  QLabel* fileCaption_ = nullptr;            // "lblFileCaption"
  QComboBox* fileComboBox_ = nullptr;        // "edFWFile": the image file, typed or chosen
  QPushButton* chooseFileButton_ = nullptr;  // "btnFwOpen": chooses a file
  QPushButton* loadFileButton_ = nullptr;    // "btnFwLoad": reads the file
  QLabel* dateCaption_ = nullptr;            // "lblDateCaption"
  QLabel* imageDateLabel_ = nullptr;         // "lblFirmwDate": the loaded image's build date
  QLabel* versionCaption_ = nullptr;         // "lblVersionCaption"
  QLabel* imageVersionLabel_ = nullptr;      // "lblFileVer": the loaded image's version
  QCheckBox* autoFlashCheckBox_ = nullptr;   // "cbAutoWrite": flash trackers as they come
  QCheckBox* startAppCheckBox_ = nullptr;    // "cbStartApp": the application after a flash
  QCheckBox* writeLogCheckBox_ = nullptr;    // "cbWritelogToFile": the daily log file
  QWidget* deviceArea_ = nullptr;            // "Panel1": the device area and the log
  QScrollArea* deviceScrollArea_ = nullptr;  // "ScrollBox1": scrolls the device panels
  QWidget* panelColumn_ = nullptr;           // "DevPanel": the device panels, one under another
  QSplitter* logSplitter_ = nullptr;         // "Splitter1": between the device area and the log
  LogPane* logPane_ = nullptr;               // "reLog"

  void BuildControls();
  void BuildFileGroup();
  void LayoutFileGroup();  // keeps the right-anchored controls of fileGroup_ at the right edge
  void ShowStartupError(const QString& text);
  // A driver library that is not usable: its message box, and the loader's reason when a file
  // was there.
  void ReportDriver(const MissingDriver& missing);
  // 96 per listed device, 90 when none, or what the panels need: the scroll area reaches all;
  // the device area as wide as its widest panel needs, within the screen.
  void UpdateDevPanelHeight();
  bool shown_ = false;
  bool destroyed_ = false;
  FileLocations fileDirs_;  // see FileDirs()
  RunImage image_;          // the built-in image, or the file box's file read for every run
  // Lines of devices being identified, until their identification has ended.
  IdentificationLines identificationLines_;
  // The panel of each tracker the poller has told of, until it is gone or forgotten.
  std::map<Tracker, std::unique_ptr<DevicePanel>> panels_;
};
