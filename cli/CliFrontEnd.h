// What both ztflash commands give the device poller: the image for each run and the log lines,
// which go to the daily log file when --log-dir names a directory (as the window writes them).
#pragma once

#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "CliOptions.h"
#include "station/DevicePoller.h"
#include "station/DriverSettings.h"
#include "station/EventLines.h"
#include "station/IdentificationLines.h"
#include "station/LogFile.h"
#include "station/PollerFrontEnd.h"
#include "station/RunImage.h"

// A driver library that is not there or does not load: its trackers will not be seen.
struct MissingLibrary {
  const char* Library;  // "ftdi" or "qm"
  std::string File;     // the file that does not load, or the libraries looked for
  std::string Reason;   // the loader's reason; empty when no file was found
  std::string Message;  // the whole sentence, for stderr
};

// The driver settings of a command: [COMMON] FtdiDriver and FtdiLatencyMs of the settings file
// (station/DriverSettings.h), as the window reads them, with --ftdi-driver and --ftdi-latency
// over them.
DriverSettings StationDriverSettings(const CliOptions& options);

// Said once a command when a scan went on without the FTDI library's devices, with what a user
// of this system does about it.
std::string FtdiUnreadableText();
// Said once for each FTDI device that another program holds while the command runs.
extern const char kFtdiHeldText[];

// Writes lines that concern no tracker (UTF-8) to the daily log file under `logDir`, as the
// window writes them; false when one could not be written.
bool WriteStationLogLines(const std::string& logDir, const std::vector<EventLine>& lines);

class CliFrontEnd : public PollerFrontEnd {
 public:
  // `image` may be null for commands that never flash. `logDir` empty: no log file.
  CliFrontEnd(RunImage* image, const std::string& logDir);
  // Writes what identifications that never ended had said.
  ~CliFrontEnd() override;

  // Into the daily log file when there is one, stamped with the moment the line tells of.
  void LogLine(const EventLine& line) override;
  bool LoadFirmware(FirmwareBlockList& blocks, FirmwareVersion& version) override;

  // The lines the window writes for the poller's events. A command that overrides one of these
  // calls it first.
  void DeviceAdded(const Tracker& dev) override;
  void DeviceNotIdentified(const UnidentifiedDevice& device) override;
  void FtdiDeviceHeld() override;
  void DeviceGone(const Tracker& dev) override;
  void FlashStarted(const Tracker& dev) override;
  void FlashAlreadyRunning(const Tracker& dev) override;
  void FlashEnded(const Tracker& dev, const RunResult& result) override;

 protected:
  // A problem of the station met while handling an event, said on stderr.
  virtual void SayProblem(const std::string& message);

  // The station's start for the command (DevicePoller::Start): its driver settings
  // (StationDriverSettings; a value of the settings file that the program does not know is said
  // through `report` and its line goes to the log file), its driver libraries, then, when
  // `hotplug` watches, its device-change source. Each library that is missing or does not load
  // is told through `missing`; false (after `report` has said so) when no library is there at
  // all.
  bool StartStation(DevicePoller& poller, const CliOptions& options, DevicePoller::Hotplug hotplug,
                    const std::function<void(const std::string&)>& report,
                    const std::function<void(const MissingLibrary&)>& missing);

  // The poller whose worker lines come here: the lines of a device it is identifying wait for
  // the end of that identification, as the window's do.
  void TakeLinesOf(const DevicePoller* poller) { linesPoller_ = poller; }

  RunImage* image_;
  QString logDir_;
  LogFile logFile_;
  bool logFailureSaid_ = false;

 private:
  void WriteLine(const EventLine& line);

  const DevicePoller* linesPoller_ = nullptr;
  IdentificationLines identificationLines_;
};
