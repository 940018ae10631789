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
  std::string text = std::string("no driver library: neither the FTDI library (") +
                     FtdiDriverChoiceName(options.FtdiDriver) + ") nor " + QmLibraryFileName() +
                     " was found";
  // Where the program chose the folders itself (Windows), they are named.
  if (const std::string folders = SearchedFoldersText(*verdict.Missing.front().Library, ", then ");
      !folders.empty()) {
    text += " (looked in " + folders + ")";
  }
  report(text);
  return false;
}

bool WriteStationLogLines(const std::string& logDir, const std::vector<EventLine>& lines) {
  LogFile file;
  const QString dir = QString::fromUtf8(logDir.c_str());
  bool written = true;
  for (const EventLine& line : lines) {
    written = file.Write(dir, DevLogPrefix(line.Serial) + QString::fromUtf8(line.Text)) && written;
  }
  return written;
}

CliFrontEnd::CliFrontEnd(const ImageSource* image, const std::string& logDir)
    : image_(image), logDir_(QString::fromUtf8(logDir.c_str())) {}

void CliFrontEnd::LogLine(const EventLine& line) {
  if (logDir_.isEmpty()) return;
  if (logFile_.Write(logDir_, DevLogPrefix(line.Serial) + QString::fromUtf8(line.Text),
                     line.Time) ||
      logFailureSaid_) {
    return;
  }
  // The directory was checked at the start; a disk that filled up since is said once.
  logFailureSaid_ = true;
  std::fprintf(stderr, "ztflash: a line of the log file in %s could not be written\n",
               logDir_.toUtf8().constData());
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
  for (const EventLine& line : DeviceAddedLines(dev)) LogLine(line);
}

void CliFrontEnd::DeviceNotIdentified(const UnidentifiedDevice& device) {
  LogLine(DeviceNotIdentifiedLine(device));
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
  LogLine(FlashEndedLine(dev, result));
}
