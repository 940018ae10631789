// What both ztflash commands give the device poller: the image for each run and the log lines,
// which go to the daily log file when --log-dir names a directory (as the window writes them).
#pragma once

#include <QString>
#include <functional>
#include <string>

#include "CliOptions.h"
#include "ImageSource.h"
#include "station/EventLines.h"
#include "station/LogFile.h"
#include "station/PollerFrontEnd.h"

class TDevicePoller;

// Loads the driver libraries as --ftdi-driver says. Each library that exists but does not load
// is reported through `report`; false (after reporting it) when no library is there at all.
bool LoadStationDrivers(TDevicePoller& poller, const TCliOptions& options,
                        const std::function<void(const std::string&)>& report);

// Said once a command when a scan went on without the FTDI library's devices.
extern const char kFtdiUnreadableText[];

class TCliFrontEnd : public IPollerFrontEnd {
 public:
  // `image` may be null for commands that never flash. `logDir` empty: no log file.
  TCliFrontEnd(const TImageSource* image, const std::string& logDir);

  void LogDevText(TLogKind kind, int32_t serial, const std::string& utf8) override;
  bool LoadFirmware(TFirmwareBlockList& blocks, TFirmwareVersion& version) override;

  // The lines the window writes for the poller's events. A command that overrides one of these
  // calls it first.
  void ScanFailed(const TScanFailure& failure) override;
  void DeviceAdded(TDevEntry& dev) override;
  void DeviceNotIdentified(const TUnidentifiedDevice& device) override;
  void DeviceGone(TDevEntry& dev) override;
  void FlashStarted(TDevEntry& dev) override;
  void FlashAlreadyRunning(TDevEntry& dev) override;
  void FlashEnded(TDevEntry& dev, const TRunResult& result) override;

 protected:
  void LogLine(int32_t serial, const std::string& utf8);
  void LogLine(const TEventLine& line) { LogLine(line.Serial, line.Text); }

  const TImageSource* image_;
  QString logDir_;
  TLogFile logFile_;
  bool logFailureSaid_ = false;
};
