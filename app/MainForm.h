// The main window: controls, start-up, shutdown, log, settings, device polling, flashing control
// and image loading. The operations are split over MainForm*.cpp by concern.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdarg>
#include <map>
#include <memory>
#include <string>

#include "CommandLine.h"
#include "firmware/FirmwareBlock.h"
#include "firmware/FirmwareVersion.h"
#include "station/DevicePoller.h"
#include "station/FileLocations.h"
#include "station/LogFile.h"
#include "usb/DevList.h"
#include "usb/DriverLibs.h"
#include "usb/LogKind.h"
#include "usb/LogText.h"

class QCheckBox;
class TIniFile;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QSplitter;
class QTimer;
class TLogPane;
class TDEZezazoDevGroup;
struct TEventLine;
class THotplugWatcher;

class TMainForm : public QWidget, public IPollerFrontEnd {
  Q_OBJECT
 public:
  // `args`: the command-line arguments without the program's own path, as the system gave their
  // bytes (a file name need not be valid UTF-8), or as texts.
  explicit TMainForm(const QList<QByteArray>& args, QWidget* parent = nullptr);
  explicit TMainForm(const QStringList& args, QWidget* parent = nullptr);
  ~TMainForm() override;

  // ---- published components
  QGroupBox* GroupBox1 = nullptr;
  QLabel* Label1 = nullptr;
  QComboBox* edFWFile = nullptr;
  QPushButton* btnFwOpen = nullptr;
  QPushButton* btnFwLoad = nullptr;
  QLabel* Label5 = nullptr;
  QLabel* lblFirmwDate = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* lblFileVer = nullptr;
  QCheckBox* cbAutoWrite = nullptr;
  QCheckBox* cbStartApp = nullptr;
  QCheckBox* cbWritelogToFile = nullptr;
  QWidget* Panel1 = nullptr;
  QScrollArea* ScrollBox1 = nullptr;
  QWidget* DevPanel = nullptr;
  QSplitter* Splitter1 = nullptr;
  TLogPane* reLog = nullptr;

  // ---- members added in code
  // The station behind the window: it owns the device list, the scan timer, the scan and the
  // runs; the window shows what it is told and asks the rest.
  TDevicePoller Poller{*this};
  bool ExternFirmware = false;
  bool ResourceFirmwareLoaded = false;
  // The command line's firmware file: its bytes are opened while the box still shows its name.
  TCommandLine CommandLine;
  QString ExeDir;  // directory of the executable, ending in '/'
  // When not empty, FormShow takes this directory (ending in '/') as ExeDir instead of the
  // executable's own. Lets tests keep their settings and log files apart; set before showing.
  QString ExeDirPreset;
  TFirmwareVersion LoadedVersion;

  // ---- start-up and shutdown (MainForm.cpp)
  void FormShow();
  void FormDestroy();   // runs once: from closeEvent, or from the destructor if never closed
  void WMRestoreApp();  // a second instance asked us to come forward
  // True from the start of FormDestroy on: no scan or flash starts any more.
  bool Closing() const { return destroyed_; }

  // ---- log (MainFormLog.cpp)
  void AddLogLine(TLogKind kind, const QString& line);
  void LogMsg(TLogKind kind, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void LogDevMsg(TLogKind kind, int32_t serial, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  void LogEventLine(const TEventLine& line);
  void SetDevStatus(TDevEntry* dev, const QString& text, TLogKind kind);
  void WriteLogFile(const QString& line);
  void ColorLogRange(qint64 start, qint64 length, const QColor& colour);
  // The daily log file (Logs/ under FileDirs().LogParentDir); tests give it their own clock.
  TLogFile LogFile;

  // ---- settings (MainFormSettings.cpp)
  // Where the settings file and Logs/ are: beside the executable, or, for an installed copy, in
  // the user's XDG directories; ExeDirPreset when set. Resolved at first use.
  const TFileLocations& FileDirs();
  void LoadSettings();
  bool SaveSettings();  // false when the file could not be written (reported)
  // [COMMON] FtdiDriver and FtdiLatencyMs: which FTDI library serves the trackers and the chip's
  // latency timer. Read with the settings, used when the libraries are loaded.
  TDriverOptions DriverOptions;
  void LoadDriverSettings(const TIniFile& ini);
  // The desktop that stored window positions are checked against; when empty, all screens
  // together. Tests set a desktop of their own.
  QRect SettingsDesktop;

  // ---- device polling (MainFormPolling.cpp)
  void WMDeviceChange();  // a hot-plug notification: the poller's scan timer starts anew
  void StartScan();
  void CreateDevPanel(TDevEntry* dev);
  // The panel that shows a record; null when it has none.
  TDEZezazoDevGroup* PanelOf(const TDevEntry* dev) const;

  // ---- flashing control (MainFormFlash.cpp)
  void DevButtonClick(QPushButton* button);
  void StartFlash(TDevEntry* dev);
  void SetDevProgress(TDevEntry& dev, int percent);
  void btnFwOpenClick();
  void btnFwLoadClick();

  // ---- image loading (MainFormFirmware.cpp)
  bool LoadFirmwareFile(TFirmwareBlockList& blocks, TFirmwareVersion& version);
  bool LoadFirmwareResource(TFirmwareBlockList& blocks, TFirmwareVersion& version);

  // ---- IPollerFrontEnd: what the poller asks and tells
  void LogDevText(TLogKind kind, int32_t serial, const std::string& text) override;
  bool LoadFirmware(TFirmwareBlockList& blocks, TFirmwareVersion& version) override;
  void ScanFailed(const TScanFailure& failure) override;
  void DeviceAdded(TDevEntry& dev) override;
  void DeviceGone(TDevEntry& dev) override;
  void DeviceForgotten(TDevEntry& dev) override;
  void ScanEnded() override;
  void FlashStarted(TDevEntry& dev) override;
  void FlashAlreadyRunning(TDevEntry& dev) override;
  void FlashProgress(TDevEntry& dev, int percent) override { SetDevProgress(dev, percent); }
  void FlashEnded(TDevEntry& dev, const TRunResult& result) override;
  void FlashReleased(TDevEntry& dev) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  void BuildFileGroup();
  void LayoutFileGroup();  // keeps the right-anchored controls of GroupBox1 at the right edge
  void ShowStartupError(const QString& text);
  // A driver library that is not usable: its message box, and the loader's reason when a file
  // was there.
  void ReportDriver(const TLoadedDriver& driver, const QString& missingText);
  void UpdateDevPanelHeight();  // 96 per listed device, 90 when none: the scroll area reaches all
  bool shown_ = false;
  bool destroyed_ = false;
  THotplugWatcher* hotplug_ = nullptr;
  TFileLocations fileDirs_;  // see FileDirs()
  // The panel of each record the poller has told of, until it is gone or forgotten.
  std::map<const TDevEntry*, std::unique_ptr<TDEZezazoDevGroup>> panels_;
};

// The one main window; set by its constructor, used by the device panels and process-wide code.
extern TMainForm* MainForm;
