#include "CliFrontEnd.h"

#include <cstdio>

#include "station/DevicePoller.h"
#include "station/DriverVerdict.h"
#include "usb/DriverOptions.h"

const char kFtdiUnreadableText[] =
    "an FTDI device could not be read: another program holds it, or this user may not open it "
    "(install the udev rule, see README); FTDI trackers were not looked for";

bool LoadStationDrivers(DevicePoller& poller, const CliOptions& options,
                        const std::function<void(const std::string&)>& report) {
  DriverOptions drivers;
  drivers.Ftdi = options.FtdiDriver;
  const DriverVerdict verdict = JudgeDrivers(poller.LoadDrivers(drivers));
  for (const MissingDriver& missing : verdict.Missing) {
    if (missing.Broken)
      report(missing.Library->File + " does not load: " + missing.Library->Reason);
  }
  if (verdict.Usable) return true;
  report(std::string("no driver library: neither the FTDI library (") +
         FtdiDriverChoiceName(options.FtdiDriver) + ") nor " + QmLibraryFileName() + " was found");
  return false;
}

bool WriteStationLogLines(const std::string& logDir, const std::vector<EventLine>& lines) {
  LogFile file;
  const QString dir = QString::fromLocal8Bit(logDir.c_str());
  bool written = true;
  for (const EventLine& line : lines) {
    written = file.Write(dir, DevLogPrefix(line.Serial) + QString::fromUtf8(line.Text)) && written;
  }
  return written;
}

CliFrontEnd::CliFrontEnd(const ImageSource* image, const std::string& logDir)
    : image_(image), logDir_(QString::fromLocal8Bit(logDir.c_str())) {}

CliFrontEnd::~CliFrontEnd() {
  for (const EventLine& line : identificationLines_.TakeAll()) WriteLine(line);
}

void CliFrontEnd::LogLine(const EventLine& line) {
  if (linesPoller_ != nullptr && identificationLines_.Hold(line, linesPoller_->Identifying())) {
    return;
  }
  WriteLine(line);
}

void CliFrontEnd::WriteLine(const EventLine& line) {
  if (logDir_.isEmpty()) return;
  if (logFile_.Write(logDir_, DevLogPrefix(line.Serial) + QString::fromUtf8(line.Text),
                     line.Time) ||
      logFailureSaid_) {
    return;
  }
  // The directory was checked at the start; a disk that filled up since is said once.
  logFailureSaid_ = true;
  SayProblem(std::string("a line of the log file in ") + logDir_.toLocal8Bit().constData() +
             " could not be written");
}

void CliFrontEnd::SayProblem(const std::string& message) {
  std::fprintf(stderr, "ztflash: %s\n", message.c_str());
}

bool CliFrontEnd::LoadFirmware(FirmwareBlockList& blocks, FirmwareVersion& version) {
  if (image_ == nullptr || !image_->Parse(blocks, version)) {
    LogLine({lkError, {}, "Ошибка загрузки прошивки"});
    return false;
  }
  // The lines the window writes for every load of a run.
  for (const EventLine& line : image_->LoadLines()) LogLine(line);
  return true;
}

void CliFrontEnd::DeviceAdded(const DevEntry& dev) {
  for (const EventLine& line : identificationLines_.Added(dev)) WriteLine(line);
}

void CliFrontEnd::DeviceNotIdentified(const UnidentifiedDevice& device) {
  for (const EventLine& line : identificationLines_.NotIdentified(device)) WriteLine(line);
}

void CliFrontEnd::DeviceGone(const DevEntry& dev) {
  LogLine(DeviceGoneLine(dev));
}

void CliFrontEnd::FlashStarted(const DevEntry& dev) {
  LogLine(FlashStartedLine(dev));
}

void CliFrontEnd::FlashAlreadyRunning(const DevEntry& dev) {
  LogLine(FlashAlreadyRunningLine(dev));
}

void CliFrontEnd::FlashEnded(const DevEntry& dev, const RunResult& result) {
  for (const EventLine& line : FlashEndedLines(dev, result)) LogLine(line);
}
