// What both ztflash commands give the device poller: the image for each run and the log lines,
// which go to the daily log file when --log-dir names a directory (as the window writes them).
#pragma once

#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "CliOptions.h"
#include "station/EventLines.h"
#include "station/IdentificationLines.h"
#include "station/ImageSource.h"
#include "station/LogFile.h"
#include "station/PollerFrontEnd.h"

class DevicePoller;

// A driver library that is not there or does not load: its trackers will not be seen.
struct MissingLibrary {
  const char* Library;  // "ftdi" or "qm"
  std::string File;     // the file that does not load, or the libraries looked for
  std::string Reason;   // the loader's reason; empty when no file was found
  std::string Message;  // the whole sentence, for stderr
};

// Loads the driver libraries as --ftdi-driver says. Each library that is missing or does not
// load is told through `missing`; false (after `report` has said so) when no library is there
// at all.
bool LoadStationDrivers(DevicePoller& poller, const CliOptions& options,
                        const std::function<void(const std::string&)>& report,
                        const std::function<void(const MissingLibrary&)>& missing);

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
  CliFrontEnd(const ImageSource* image, const std::string& logDir);
  // Writes what identifications that never ended had said.
  ~CliFrontEnd() override;

  // Into the daily log file when there is one, stamped with the moment the line tells of.
  void LogLine(const EventLine& line) override;
  bool LoadFirmware(FirmwareBlockList& blocks, FirmwareVersion& version) override;

  // The lines the window writes for the poller's events. A command that overrides one of these
  // calls it first.
  void DeviceAdded(const DevEntry& dev) override;
  void DeviceNotIdentified(const UnidentifiedDevice& device) override;
  void FtdiDeviceHeld() override;
  void DeviceGone(const DevEntry& dev) override;
  void FlashStarted(const DevEntry& dev) override;
  void FlashAlreadyRunning(const DevEntry& dev) override;
  void FlashEnded(const DevEntry& dev, const RunResult& result) override;

 protected:
  // A problem of the station met while handling an event, said on stderr.
  virtual void SayProblem(const std::string& message);

  // The poller whose worker lines come here: the lines of a device it is identifying wait for
  // the end of that identification, as the window's do.
  void TakeLinesOf(const DevicePoller* poller) { linesPoller_ = poller; }

  const ImageSource* image_;
  QString logDir_;
  LogFile logFile_;
  bool logFailureSaid_ = false;

 private:
  void WriteLine(const EventLine& line);

  const DevicePoller* linesPoller_ = nullptr;
  IdentificationLines identificationLines_;
};
